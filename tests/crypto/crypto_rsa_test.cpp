// RSA keys, PKCS#1 v1.5 enciphering, raw signing and recovery against openssl pkeyutl and rsa.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "tests/crypto/test_tools.h"

namespace vynd {
namespace {

using test::patternBytes;
using test::runTool;

bool startsWith(const Bytes& bytes, const std::string& prefix) {
    return stringOf(bytes).rfind(prefix, 0) == 0;
}

class RsaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        privatePem_ = new Bytes(*Crypto::generateRSAPrivateKeyWithLength(1024));
        publicPem_ = new Bytes(*Crypto::generateRSAPublicKeyFromPrivateKey(*privatePem_));
        otherPrivatePem_ = new Bytes(*Crypto::generateRSAPrivateKeyWithLength(1024));
    }
    static void TearDownTestSuite() {
        delete privatePem_;
        delete publicPem_;
        delete otherPrivatePem_;
    }
    void SetUp() override { ASSERT_FALSE(privatePem_->empty()); }

    // Runs openssl with a key file and input, returning its output.
    static test::ToolResult openssl(std::vector<std::string> args, const Bytes& key,
                                    ByteView input = {}) {
        test::TempDir dir;
        const std::string keyFile = dir.write("key.pem", key);
        for (auto& a : args) {
            if (a == "KEY")
                a = keyFile;
        }
        args.insert(args.begin(), test::opensslProgram());
        return runTool(args, input);
    }
    static bool haveOpenssl() { return !test::opensslProgram().empty(); }

    static Bytes* privatePem_;
    static Bytes* publicPem_;
    static Bytes* otherPrivatePem_;
};

Bytes* RsaTest::privatePem_ = nullptr;
Bytes* RsaTest::publicPem_ = nullptr;
Bytes* RsaTest::otherPrivatePem_ = nullptr;

TEST_F(RsaTest, KeysArePkcs1AndSubjectPublicKeyInfoPem) {
    EXPECT_TRUE(startsWith(*privatePem_, "-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(startsWith(*publicPem_, "-----BEGIN PUBLIC KEY-----\n"));
    if (!haveOpenssl())
        GTEST_SKIP();
    const auto check = openssl({"rsa", "-in", "KEY", "-check", "-noout"}, *privatePem_);
    EXPECT_EQ(check.status, 0);
    const auto text = openssl({"rsa", "-in", "KEY", "-noout", "-text"}, *privatePem_);
    EXPECT_NE(stringOf(text.out).find("Private-Key: (1024 bit, 2 primes)"), std::string::npos);
    EXPECT_NE(stringOf(text.out).find("publicExponent: 65537"), std::string::npos);
    const auto pub = openssl({"rsa", "-in", "KEY", "-pubout"}, *privatePem_);
    EXPECT_EQ(pub.out, *publicPem_);
}

TEST_F(RsaTest, EncipherWithThePublicKeyDecipherWithThePrivate) {
    const Bytes clear = patternBytes(117, 1);
    Crypto sender = Crypto::initWithPublicKey(*publicPem_);
    sender.setClearTextWithData(clear);
    const auto first = sender.encrypt();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 128u);
    EXPECT_NE(first, sender.encrypt());  // random padding

    Crypto receiver = Crypto::initWithPrivateKey(*privatePem_);
    receiver.setCipherText(*first);
    EXPECT_EQ(receiver.decrypt(), clear);

    if (!haveOpenssl())
        GTEST_SKIP();
    const auto theirs =
        openssl({"pkeyutl", "-decrypt", "-inkey", "KEY", "-pkeyopt", "rsa_padding_mode:pkcs1"},
                *privatePem_, *first);
    EXPECT_EQ(theirs.out, clear);
    for (std::size_t length : {1u, 16u, 100u}) {
        const Bytes text = patternBytes(length, static_cast<unsigned>(length));
        const auto encrypted = openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", "KEY",
                                        "-pkeyopt", "rsa_padding_mode:pkcs1"},
                                       *publicPem_, text);
        ASSERT_EQ(encrypted.status, 0);
        receiver.setCipherText(encrypted.out);
        EXPECT_EQ(receiver.decrypt(), text) << length;
    }
}

TEST_F(RsaTest, SignIsTheRawPrivateKeyOperation) {
    const Bytes clear = bytesOf("a digest would normally go here");
    Crypto signer = Crypto::initWithPrivateKey(*privatePem_);
    signer.setClearTextWithData(clear);
    const auto signature = signer.sign();
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature, signer.sign());

    Crypto checker = Crypto::initWithPublicKey(*publicPem_);
    checker.setCipherText(*signature);
    EXPECT_EQ(checker.verify(), clear);

    if (!haveOpenssl())
        GTEST_SKIP();
    const auto theirs =
        openssl({"pkeyutl", "-sign", "-inkey", "KEY", "-pkeyopt", "rsa_padding_mode:pkcs1"},
                *privatePem_, clear);
    EXPECT_EQ(theirs.out, *signature);
    const auto recovered = openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", "KEY",
                                    "-pkeyopt", "rsa_padding_mode:pkcs1"},
                                   *publicPem_, *signature);
    EXPECT_EQ(recovered.out, clear);
}

TEST_F(RsaTest, KeysMadeByOpensslWork) {
    if (!haveOpenssl())
        GTEST_SKIP();
    const auto traditional = runTool({test::opensslProgram(), "genrsa", "-traditional", "2048"});
    const auto pkcs8 = runTool({test::opensslProgram(), "genrsa", "2048"});
    for (const Bytes& pem : {traditional.out, pkcs8.out}) {
        const auto pub = Crypto::generateRSAPublicKeyFromPrivateKey(pem);
        ASSERT_TRUE(pub);
        const auto theirs = openssl({"rsa", "-in", "KEY", "-pubout"}, pem);
        EXPECT_EQ(*pub, theirs.out);
        Crypto both = Crypto::initWithPublicKey(*pub, pem);
        both.setClearTextWithString("through a 2048-bit key");
        ASSERT_TRUE(both.encrypt());
        both.setClearTextWithData(std::nullopt);
        EXPECT_EQ(both.decrypt(), bytesOf("through a 2048-bit key"));
    }
}

TEST_F(RsaTest, OversizeAndWrongSizeInput) {
    Crypto sender = Crypto::initWithPublicKey(*publicPem_);
    sender.setClearTextWithData(patternBytes(118, 2));
    test::StderrCapture log;
    EXPECT_FALSE(sender.encrypt());
    EXPECT_FALSE(sender.cipherTextAsData());
    const std::string line = log.text();
    EXPECT_EQ(line.rfind("Encrypt error: error:", 0), 0u) << line;
    EXPECT_NE(line.find("(data too large for key size)\n"), std::string::npos) << line;

    Crypto signer = Crypto::initWithPrivateKey(*privatePem_);
    signer.setClearTextWithData(patternBytes(118, 2));
    EXPECT_FALSE(signer.sign());

    Crypto receiver = Crypto::initWithPrivateKey(*privatePem_);
    receiver.setClearTextWithString("kept");
    for (std::size_t size : {1u, 127u, 129u, 5000u}) {
        receiver.setCipherText(patternBytes(size, 3));
        EXPECT_FALSE(receiver.decrypt()) << size;
    }
    EXPECT_EQ(receiver.clearTextAsString(), "kept");
    const std::string all = log.text();
    EXPECT_NE(all.find("Decrypt error: error:"), std::string::npos) << all;
}

TEST_F(RsaTest, MissingAndMismatchedKeys) {
    test::StderrCapture log;
    Crypto publicOnly = Crypto::initWithPublicKey(*publicPem_);
    publicOnly.setClearTextWithString("x");
    publicOnly.setCipherText(Bytes(128, 1));
    EXPECT_FALSE(publicOnly.sign());
    EXPECT_FALSE(publicOnly.decrypt());
    Crypto privateOnly = Crypto::initWithPrivateKey(*privatePem_);
    privateOnly.setClearTextWithString("x");
    privateOnly.setCipherText(Bytes(128, 1));
    EXPECT_FALSE(privateOnly.verify());
    EXPECT_FALSE(privateOnly.encrypt(std::nullopt));
    EXPECT_EQ(log.text(),
              "Cannot sign (encrypt) without the private key, which is currently nil\n"
              "No symmetric key or private key is set!\n"
              "Cannot verify (decrypt) without the public key, which is currently nil\n"
              "Cannot encrypt without the public key, which is currently nil\n");

    // Signed with one key, recovered with another.
    Crypto signer = Crypto::initWithPrivateKey(*otherPrivatePem_);
    signer.setClearTextWithString("signed elsewhere");
    ASSERT_TRUE(signer.sign());
    Crypto checker = Crypto::initWithPublicKey(*publicPem_);
    checker.setCipherText(*signer.cipherTextAsData());
    test::StderrCapture second;
    EXPECT_FALSE(checker.verify());
    EXPECT_EQ(second.text().rfind("Decrypt error: error:", 0), 0u) << second.text();
    EXPECT_FALSE(checker.clearTextAsData());

    // Enciphered for one key, deciphered with another.
    Crypto sender = Crypto::initWithPublicKey(*publicPem_);
    sender.setClearTextWithString("for the first key");
    Crypto wrong = Crypto::initWithPrivateKey(*otherPrivatePem_);
    wrong.setCipherText(*sender.encrypt());
    EXPECT_FALSE(wrong.decrypt());
}

TEST_F(RsaTest, UnreadableKeys) {
    test::StderrCapture log;
    Crypto confused = Crypto::initWithPrivateKey(*publicPem_);
    confused.setClearTextWithString("x");
    confused.setCipherText(Bytes(128, 1));
    EXPECT_FALSE(confused.decrypt());
    EXPECT_FALSE(confused.sign());
    EXPECT_EQ(log.text(),
              "PEM_read_bio_RSAPrivateKey() failed!\nPEM_read_bio_RSAPrivateKey() failed!\n");

    Crypto other = Crypto::initWithPublicKey(*privatePem_);
    other.setClearTextWithString("x");
    EXPECT_FALSE(other.encrypt());
    EXPECT_NE(log.text().find("PEM_read_bio_RSA_PUBKEY() failed!\n"), std::string::npos);

    // Damaged PEM: truncated, a flipped character in the body, garbage, empty.
    const std::string pem = stringOf(*privatePem_);
    std::string flipped = pem;
    flipped[pem.size() / 2] = flipped[pem.size() / 2] == 'A' ? 'B' : 'A';
    const std::vector<Bytes> damaged = {bytesOf(pem.substr(0, pem.size() / 2)), bytesOf(flipped),
                                        patternBytes(3000, 4), Bytes{},
                                        bytesOf("-----BEGIN RSA PRIVATE KEY-----\n!!!\n"
                                                "-----END RSA PRIVATE KEY-----\n")};
    for (const Bytes& bad : damaged) {
        Crypto crypto = Crypto::initWithPrivateKey(bad);
        crypto.setClearTextWithString("x");
        EXPECT_FALSE(crypto.sign());
        EXPECT_FALSE(Crypto::generateRSAPublicKeyFromPrivateKey(bad));
        Crypto pub = Crypto::initWithPublicKey(bad);
        pub.setClearTextWithString("x");
        EXPECT_FALSE(pub.encrypt());
    }
}

TEST_F(RsaTest, ProtectedKeysAreRefusedWithoutPrompting) {
    if (!haveOpenssl())
        GTEST_SKIP();
    const auto locked =
        runTool({test::opensslProgram(), "genrsa", "-aes128", "-passout", "pass:secret", "1024"});
    ASSERT_EQ(locked.status, 0);
    test::StderrCapture log;
    EXPECT_FALSE(Crypto::generateRSAPublicKeyFromPrivateKey(locked.out));
    EXPECT_EQ(log.text(), "PEM_read_bio_RSAPrivateKey() failed!\n");
}

TEST(RsaGeneration, SizesTheLibraryRefuses) {
    test::StderrCapture log;
    EXPECT_FALSE(Crypto::generateRSAPrivateKeyWithLength(0));
    EXPECT_FALSE(Crypto::generateRSAPrivateKeyWithLength(100));
    EXPECT_EQ(log.text(),
              "cannot generate an RSA key of 0 bits\ncannot generate an RSA key of 100 bits\n");
}

}  // namespace
}  // namespace vynd
