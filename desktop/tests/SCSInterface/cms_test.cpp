/*
 * Checks the making of CMS signatures, with a software key in place of the card. The first tests
 * look at the signed attributes, the number conversion and the final encoding by themselves. A
 * table of cases then makes whole signatures for different keys, algorithms, hashes and content
 * types, reads each one back field by field and has the openssl command verify it, so that command
 * must be installed. The last tests cover the bytes handed to the card, the exceptions of failing
 * steps and the shared ownership of the card in a selection.
 */
#include "SCSInterface/scscmshandler.h"
#include "SCSInterface/scscmssignature.h"
#include "core/scsexception.h"
#include "softwaresigner.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <functional>
#include <memory>

#include <openssl/cms.h>

namespace cms_test {

using testenv::SignerKey;
using testenv::SoftwareSigner;

// The exit code starts at -1 so that a result nobody filled in does not look like success.
struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

// Both output streams are merged because openssl reports the verdict of a verification on standard
// error, while asn1parse writes its dump to standard output. A crash is reported as -1.
ToolResult runOpenssl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

QString writeTemp(const QString& folder, const QString& name, const QByteArray& content) {
    const QString path = folder + "/" + name;
    testenv::writeFile(path, content);
    return path;
}

// d2i_PKCS7 moves the pointer it is given, so it works on a separate cursor. Bytes that do not
// parse give a null pointer, which the caller has to check.
scs::Pkcs7Ptr parse(const QByteArray& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    return scs::Pkcs7Ptr(d2i_PKCS7(nullptr, &cursor, long(der.size())));
}

// With a null output pointer OpenSSL allocates the buffer itself, so the bytes are copied and the
// buffer is released with OPENSSL_free.
QByteArray der(const X509_ATTRIBUTE* attribute) {
    unsigned char* out = nullptr;
    const int length = i2d_X509_ATTRIBUTE(attribute, &out);
    QByteArray result(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    return result;
}

QList<int> attributeNids(const STACK_OF(X509_ATTRIBUTE) * list) {
    QList<int> nids;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(list); ++i) {
        nids.append(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(list, i))));
    }
    return nids;
}

// --- signed attributes -----------------------------------------------------------------

TEST(SignedAttributes, OrderAndSetEncoding) {
    struct Case {
        int digestLength;
        bool signingTime;
        QList<int> nids;
    };
    const QList<int> three{NID_pkcs9_contentType, NID_pkcs9_messageDigest,
                           NID_id_smime_aa_signingCertificateV2};
    const Case cases[] = {
        {32, false, three},
        {32, true, three + QList<int>{NID_pkcs9_signingTime}},
        {64, false, three},
        {64, true, three + QList<int>{NID_pkcs9_signingTime}},
    };
    const QByteArray certificateHash(32, '\x5A');
    for (const Case& c : cases) {
        QByteArray set;
        const scs::AttributeListPtr list =
            buildSignedAttributes(QByteArray(c.digestLength, '\x11'), certificateHash, c.signingTime, set);
        ASSERT_TRUE(list);
        // Kept in list order, even where DER SET order would put signingTime second.
        EXPECT_EQ(attributeNids(list.get()), c.nids);
        // The expected body of the set is built independently: each attribute encoded by itself
        // and joined in list order, with no sorting.
        QByteArray contents;
        for (int i = 0; i < sk_X509_ATTRIBUTE_num(list.get()); ++i) {
            contents += der(sk_X509_ATTRIBUTE_value(list.get(), i));
        }
        // 0x31 is the DER tag of a SET. The length follows it, in one byte below 128 and otherwise
        // in the long form.
        ASSERT_EQ(set.at(0), char(0x31));
        if (contents.size() < 128) {
            EXPECT_EQ(set.mid(1, 1), QByteArray(1, char(contents.size())));
            EXPECT_EQ(set.mid(2), contents);
        } else {
            // The long form for 128 to 255 bytes is 0x81 and one length byte, so 150 bytes of
            // contents would start 31 81 96. The contents then begin at offset 3 instead of 2.
            EXPECT_EQ(set.mid(1, 2), QByteArray("\x81") + char(contents.size()));
            EXPECT_EQ(set.mid(3), contents);
        }
        // The message digest is the digest as given.
        const ASN1_TYPE* digest = X509_ATTRIBUTE_get0_type(sk_X509_ATTRIBUTE_value(list.get(), 1), 0);
        ASSERT_EQ(digest->type, V_ASN1_OCTET_STRING);
        EXPECT_EQ(ASN1_STRING_length(digest->value.octet_string), c.digestLength);
    }
}

TEST(SignedAttributes, SigningCertificateHoldsOneSha256IdWithoutIssuerSerial) {
    QByteArray set;
    const QByteArray certificateHash = QCryptographicHash::hash("certificate", QCryptographicHash::Sha256);
    const scs::AttributeListPtr list =
        buildSignedAttributes(QByteArray(48, '\x01'), certificateHash, false, set);
    // Index 2 is the signing certificate attribute, the third in the fixed order. OpenSSL keeps a
    // SEQUENCE value as its whole encoding, tag and length included, so it can be decoded again
    // from these bytes.
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(sk_X509_ATTRIBUTE_value(list.get(), 2), 0);
    ASSERT_EQ(value->type, V_ASN1_SEQUENCE);
    const unsigned char* cursor = ASN1_STRING_get0_data(value->value.sequence);
    std::unique_ptr<SigningCertificateV2, decltype(&SigningCertificateV2_free)> decoded(
        d2i_SigningCertificateV2(nullptr, &cursor, ASN1_STRING_length(value->value.sequence)),
        SigningCertificateV2_free);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(sk_ESSCertIDv2_num(decoded->certs), 1);
    const ESSCertIDv2* id = sk_ESSCertIDv2_value(decoded->certs, 0);
    EXPECT_EQ(OBJ_obj2nid(id->hashAlgorithm->algorithm), NID_sha256);
    // The parameters are absent altogether, not an ASN.1 NULL as in the signature algorithm of an
    // RSA signature.
    EXPECT_EQ(id->hashAlgorithm->parameter, nullptr);
    EXPECT_EQ(id->issuerSerial, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id->certHash)),
                         ASN1_STRING_length(id->certHash)),
              certificateHash);
}

// The accepted range is that of a signed 32-bit number: 2147483647 passes and 2147483648 does not.
// Refused text gives a null pointer rather than zero, because "0" is a valid number itself.
TEST(SignedAttributes, DecimalToInteger) {
    struct Case {
        const char* text;
        bool valid;
        long value;
    };
    const Case cases[] = {
        {"1", true, 1},
        {"0", true, 0},
        {"-7", true, -7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483648L},
        {"2147483648", false, 0},
        {"", false, 0},
        {"one", false, 0},
        {"1.0", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        const scs::Asn1IntegerPtr integer = toAsn1Integer(QString::fromLatin1(c.text));
        EXPECT_EQ(bool(integer), c.valid) << c.text;
        if (integer) {
            EXPECT_EQ(ASN1_INTEGER_get(integer.get()), c.value) << c.text;
        }
    }
}

TEST(SignedAttributes, Pkcs7ToDerFailsOnAnIncompleteStructure) {
    try {
        // A signed-data type without its inner content cannot be encoded.
        scs::Pkcs7Ptr pkcs7(PKCS7_new());
        PKCS7_set_type(pkcs7.get(), NID_pkcs7_signed);
        PKCS7_free(pkcs7->d.sign->contents);
        // The pointer is cleared after the free, or releasing the outer structure would free the
        // same content a second time.
        pkcs7->d.sign->contents = nullptr;
        pkcs7ToDer(std::move(pkcs7));
        // Reached only when the encoding wrongly succeeds. Without it the test would pass although
        // nothing was thrown.
        FAIL() << "no exception";
    } catch (const SCSException& exception) {
        EXPECT_EQ(exception.status(), 500);
        EXPECT_EQ(exception.message(), "Internal Server Error: Unexpected error in finalizing signature");
    }
}

// --- CMS signature ---------------------------------------------------------------------

struct SignatureCase {
    const char* name;
    SignerKey key;
    const char* signatureAlgorithm; // as requested
    const char* signatureType;
    const char* contentType;
    const char* hashName;
    QCryptographicHash::Algorithm hash;
    int signatureNid;         // expected digestEncryptionAlgorithm
    const char* algorithmOut; // the signature algorithm after the card
};

class CmsSignature : public ::testing::TestWithParam<SignatureCase> {};

// Runs once for each row of the table below. A signature is judged by OpenSSL's own structures, by
// a verification in a separate process and by the order of names in an ASN.1 dump.
TEST_P(CmsSignature, VerifiesWithOpenssl) {
    const SignatureCase& c = GetParam();
    SoftwareSigner signer(c.key);
    const QByteArray document = "The document to sign, with a line end\n";
    CmsSignatureInput input;
    input.contentType = QLatin1String(c.contentType);
    // For "data" the document itself goes in and travels inside the signature. For "digest" only
    // its hash goes in, computed here with the row's algorithm, so the signature covers a document
    // it does not contain.
    input.content = input.contentType == "data" ? document : QCryptographicHash::hash(document, c.hash);
    input.signatureType = QLatin1String(c.signatureType);
    input.hashName = QLatin1String(c.hashName);
    input.hash = c.hash;
    input.key = signer.selection();
    input.origin = "https://sign.example.test";
    input.version = "1.2";
    // Passed by reference: it goes in as the requested name and comes back as the one used. An
    // empty request becomes "RSA" or "ECDSA" according to the key.
    QString algorithm = QLatin1String(c.signatureAlgorithm);

    const QByteArray cms = createCmsSignature(signer, input, algorithm);
    EXPECT_EQ(algorithm, QLatin1String(c.algorithmOut));
    // The input sets no time-out, so the 30 comes from the signing code.
    EXPECT_EQ(signer.timeoutSeen, 30);

    // The structure, field by field.
    const scs::Pkcs7Ptr pkcs7 = parse(cms);
    ASSERT_TRUE(pkcs7);
    ASSERT_EQ(OBJ_obj2nid(pkcs7->type), NID_pkcs7_signed);
    PKCS7_SIGNED* signedData = pkcs7->d.sign;
    EXPECT_EQ(ASN1_INTEGER_get(signedData->version), 1);
    EXPECT_EQ(sk_X509_num(signedData->cert), 1);
    ASSERT_EQ(sk_X509_ALGOR_num(signedData->md_algs), 1);
    const X509_ALGOR* mdAlgorithm = sk_X509_ALGOR_value(signedData->md_algs, 0);
    // The name is wrapped in a QByteArray because comparing two char pointers with == would
    // compare addresses, not text.
    EXPECT_EQ(OBJ_obj2nid(mdAlgorithm->algorithm),
              OBJ_sn2nid(c.hashName == QByteArray("SHA512")   ? "SHA512"
                         : c.hashName == QByteArray("SHA384") ? "SHA384"
                                                              : "SHA256"));
    EXPECT_EQ(OBJ_obj2nid(signedData->contents->type), NID_pkcs7_data);
    // Only a "digest" request gives a detached signature, since there is no document to embed. A
    // verifier then has to get the document from elsewhere.
    EXPECT_EQ(PKCS7_get_detached(pkcs7.get()) != 0, input.contentType == "digest");
    ASSERT_EQ(sk_PKCS7_SIGNER_INFO_num(signedData->signer_info), 1);
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(signedData->signer_info, 0);
    EXPECT_EQ(ASN1_INTEGER_get(info->version), 1);
    EXPECT_EQ(OBJ_obj2nid(info->digest_enc_alg->algorithm), c.signatureNid);
    // RSASSA-PSS is left out of this check because its identifier carries parameters of its own.
    // The other algorithms must have an explicit NULL here, not a missing field.
    if (c.signatureNid != NID_rsassaPss) {
        ASSERT_NE(info->digest_enc_alg->parameter, nullptr);
        EXPECT_EQ(info->digest_enc_alg->parameter->type, V_ASN1_NULL);
    }
    EXPECT_EQ(info->unauth_attr, nullptr);
    // Only the "cms" type states a signing time; "cms-pades" signatures go without the attribute.
    const bool withTime = QByteArray(c.signatureType) == "cms";
    EXPECT_EQ(PKCS7_get_signed_attribute(info, NID_pkcs9_signingTime) != nullptr, withTime);
    // A digest request's message digest is the content unchanged.
    const ASN1_TYPE* messageDigest = PKCS7_get_signed_attribute(info, NID_pkcs9_messageDigest);
    ASSERT_NE(messageDigest, nullptr);
    EXPECT_EQ(
        QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(messageDigest->value.octet_string)),
                   ASN1_STRING_length(messageDigest->value.octet_string)),
        QCryptographicHash::hash(document, c.hash));
    // What the card signed: the attribute SET itself for "data", its hash for "digest".
    // What the PIN dialog showed: the document's text, or the digest's algorithm and hex value.
    EXPECT_EQ(signer.lastDescription,
              input.contentType == "digest"
                  ? input.hashName + " digest:\n" + QString::fromLatin1(input.content.toHex())
                  : QString::fromUtf8(input.content));

    // Outside verifiers accept it.
    const QString folder = testenv::freshFolder(QStringLiteral("cms-%1").arg(c.name));
    const QString cmsFile = writeTemp(folder, "signature.der", cms);
    // With -binary openssl leaves the line end of the document alone; translating it would change
    // the hash. With -noverify it skips the certificate chain, so the test key needs no trusted
    // issuer, while the signature and the digest are still checked.
    QStringList verify{"cms",       "-verify", "-inform", "DER",  "-binary",
                       "-noverify", "-in",     cmsFile,   "-out", "/dev/null"};
    if (input.contentType == "digest") {
        // These arguments go at the end of the list on purpose: the check with the changed
        // document replaces the last one with another file.
        verify << "-content" << writeTemp(folder, "document.txt", document);
    }
    const ToolResult verified = runOpenssl(verify);
    EXPECT_EQ(verified.exitCode, 0) << verified.output.constData();
    EXPECT_TRUE(verified.output.contains("Verification successful")) << verified.output.constData();

    // A changed document fails.
    if (input.contentType == "digest") {
        verify.last() = writeTemp(folder, "other.txt", document + "x");
        EXPECT_NE(runOpenssl(verify).exitCode, 0);
    }

    // The attributes as another ASN.1 reader sees them, in order.
    const ToolResult parsed = runOpenssl({"asn1parse", "-inform", "DER", "-in", cmsFile});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.output.constData();
    const QByteArray& dump = parsed.output;
    // A name that is not in the dump gives -1. Only the first position is compared with 0, because
    // the two comparisons after it force the others to lie further on.
    const qsizetype contentType = dump.indexOf(":contentType");
    const qsizetype digest = dump.indexOf(":messageDigest");
    const qsizetype signingCertificate = dump.indexOf(":id-smime-aa-signingCertificateV2");
    ASSERT_GE(contentType, 0) << dump.constData();
    EXPECT_LT(contentType, digest);
    EXPECT_LT(digest, signingCertificate);
    // The ESSCertIDv2 inside names SHA-256 and holds the certificate hash.
    const QByteArray certificateHash =
        QCryptographicHash::hash(signer.key.certificateDer, QCryptographicHash::Sha256).toHex().toUpper();
    // The search starts at the signing certificate attribute because the dump can name sha256
    // earlier, for example as the digest algorithm of the whole signature.
    const qsizetype essHash = dump.indexOf(":sha256", signingCertificate);
    EXPECT_GT(essHash, signingCertificate) << dump.constData();
    EXPECT_GT(dump.indexOf(certificateHash, essHash), essHash) << dump.constData();
    const qsizetype signingTime = dump.indexOf(":signingTime");
    // Without a signing time the position is -1, which is never greater than the certificate's, so
    // both checks come out false together. With one, it has to stand after the signing
    // certificate.
    EXPECT_EQ(signingTime > signingCertificate, withTime) << dump.constData();
    EXPECT_EQ(signingTime >= 0, withTime);
}

// For EC keys the expected algorithm depends on the signature type: "cms" rows name ECDSA with the
// hash, while "cms-pades" rows name the bare hash, such as NID_sha512 for ec_pades_digest512. The
// RSA and PSS rows expect the same identifier for both types. Each row's name becomes part of the
// test name, so it may hold only letters, digits and underscores, and it also names the folder for
// the files.
INSTANTIATE_TEST_SUITE_P(
    Signatures, CmsSignature,
    ::testing::Values(SignatureCase{"rsa_cms_data", SignerKey::Rsa2048, "", "cms", "data", "SHA256",
                                    QCryptographicHash::Sha256, NID_rsaEncryption, "RSA"},
                      SignatureCase{"rsa_cms_digest512", SignerKey::Rsa2048, "RSA", "cms", "digest", "SHA512",
                                    QCryptographicHash::Sha512, NID_rsaEncryption, "RSA"},
                      SignatureCase{"pss_cms_data", SignerKey::Rsa2048, "RSASSA-PSS", "cms", "data", "SHA256",
                                    QCryptographicHash::Sha256, NID_rsassaPss, "RSASSA-PSS"},
                      SignatureCase{"pss_cms_digest384", SignerKey::Rsa2048, "RSASSA-PSS", "cms", "digest",
                                    "SHA384", QCryptographicHash::Sha384, NID_rsassaPss, "RSASSA-PSS"},
                      SignatureCase{"ec_cms_data384", SignerKey::EcP384, "", "cms", "data", "SHA384",
                                    QCryptographicHash::Sha384, NID_ecdsa_with_SHA384, "ECDSA"},
                      SignatureCase{"ec_cms_digest", SignerKey::EcP256, "ECDSA", "cms", "digest", "SHA256",
                                    QCryptographicHash::Sha256, NID_ecdsa_with_SHA256, "ECDSA"},
                      SignatureCase{"rsa_pades_digest", SignerKey::Rsa2048, "", "cms-pades", "digest",
                                    "SHA256", QCryptographicHash::Sha256, NID_rsaEncryption, "RSA"},
                      SignatureCase{"pss_pades_digest", SignerKey::Rsa2048, "RSASSA-PSS", "cms-pades",
                                    "digest", "SHA256", QCryptographicHash::Sha256, NID_rsassaPss,
                                    "RSASSA-PSS"},
                      SignatureCase{"ec_pades_digest512", SignerKey::EcP256, "", "cms-pades", "digest",
                                    "SHA512", QCryptographicHash::Sha512, NID_sha512, "ECDSA"},
                      SignatureCase{"ec_pades_data", SignerKey::EcP256, "", "cms-pades", "data", "SHA256",
                                    QCryptographicHash::Sha256, NID_sha256, "ECDSA"}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

} // namespace cms_test

namespace cms_test {

// Returns the message of the exception, or a null string and status 0 when nothing was thrown. The
// status is written in both cases, so a value from an earlier call cannot be mistaken for a new
// one. Exceptions of other types are not caught and fail the test.
QString failureOf(const std::function<void()>& call, int* status) {
    try {
        call();
    } catch (const SCSException& exception) {
        *status = exception.status();
        return exception.message();
    }
    *status = 0;
    return {};
}

// A small valid request that the tests then spoil in one place. The digest is made with SHA-256 to
// match the hash name; the remaining fields keep their defaults.
CmsSignatureInput inputFor(SoftwareSigner& signer, const char* contentType) {
    CmsSignatureInput input;
    input.contentType = QLatin1String(contentType);
    input.content = input.contentType == "data"
                        ? QByteArray("content")
                        : QCryptographicHash::hash("content", QCryptographicHash::Sha256);
    input.signatureType = "cms";
    input.hashName = "SHA256";
    input.key = signer.selection();
    return input;
}

// The SET of signed attributes as a verifier rebuilds it from the SignerInfo.
QByteArray carriedAttributes(const QByteArray& cms) {
    const scs::Pkcs7Ptr pkcs7 = parse(cms);
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(pkcs7->d.sign->signer_info, 0);
    unsigned char* out = nullptr;
    // PKCS7_ATTR_VERIFY encodes the list as a SET in the order in which it was received. The
    // sorting variant used for signing could give other bytes than the ones signed, as the
    // attributes are not kept in DER order. The list still belongs to the parsed structure and is
    // only read here.
    const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(info->auth_attr), &out,
                                     ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    const QByteArray carried(reinterpret_cast<const char*>(out), length);
    OPENSSL_free(out);
    return carried;
}

TEST(CmsSignatureSteps, TheCardSignsTheAttributeSetOrItsHash) {
    SoftwareSigner signer(SignerKey::EcP256);
    // Empty leaves the choice to the key. The call writes the chosen name back, so the string is
    // cleared before the second signature.
    QString algorithm;
    // "data": the card gets the SET and hashes it itself.
    QByteArray cms = createCmsSignature(signer, inputFor(signer, "data"), algorithm);
    // The signed bytes are compared with the attributes the finished signature carries. A verifier
    // has only those to work with, so a difference in order or encoding would make the signature
    // fail.
    EXPECT_EQ(signer.lastBytesToSign, carriedAttributes(cms));
    // "digest": the card gets the SET's hash.
    algorithm.clear();
    cms = createCmsSignature(signer, inputFor(signer, "digest"), algorithm);
    EXPECT_EQ(signer.lastBytesToSign,
              QCryptographicHash::hash(carriedAttributes(cms), QCryptographicHash::Sha256));
}

// One signer and one status serve all the steps, and each step breaks a single thing, so the
// expected message names the step that failed.
TEST(CmsSignatureSteps, Failures) {
    SoftwareSigner signer(SignerKey::EcP256);
    int status = 0;

    // Nothing chosen.
    signer.chooseNothing = true;
    SigningCardSelection selection;
    CardCertificate signerCertificate, firstCa, secondCa;
    EXPECT_EQ(failureOf(
                  [&] {
                      selectCmsSigner(signer, SCSSelector(), "data", signerCertificate, firstCa, secondCa,
                                      selection);
                  },
                  &status),
              "Internal Server Error: Error in selecting certificate for sign");
    EXPECT_EQ(status, 500);
    // The time-out reached the signer before the choice failed, so it is passed on even when no
    // certificate is chosen.
    EXPECT_EQ(signer.timeoutSeen, 30);
    signer.chooseNothing = false;
    // The same call with a choice available, to show that the failure above came from the missing
    // choice alone. It fills the selection and the signer's certificate.
    selectCmsSigner(signer, SCSSelector(), "data", signerCertificate, firstCa, secondCa, selection);
    EXPECT_FALSE(selection.card.isNull());
    EXPECT_EQ(signerCertificate.toDer(), signer.key.certificateDer);

    // The card layer's refusal passes through unchanged.
    QString algorithm = "RSA";
    // A sound request for an EC key. Only the "RSA" asked for above does not fit it, and that is
    // refused with status 400, as a fault of the request.
    CmsSignatureInput input = inputFor(signer, "data");
    EXPECT_EQ(failureOf([&] { createCmsSignature(signer, input, algorithm); }, &status),
              "Bad request: Unable to use signature algorithm RSA with EC certificate");
    EXPECT_EQ(status, 400);

    // A selection without a usable certificate.
    input.key.certificate = CardCertificate(1);
    // With "RSA" still requested, the refusal of the algorithm could come first and hide the
    // certificate error this step is after.
    algorithm.clear();
    EXPECT_EQ(failureOf([&] { createCmsSignature(signer, input, algorithm); }, &status),
              "Internal Server Error: Failed to convert user certificate");
    EXPECT_EQ(status, 500);
}

TEST(SigningCardSelection, SharesTheCardAndCopiesTheCertificate) {
    // The fake card reports its destruction through this counter, which shows whether a selection
    // still holds the card.
    int destroyed = 0;
    CardCertificate certificate(1);
    certificate.setCertificateDer(testenv::makeSoftwareKey(SignerKey::EcP256, "Holder").certificateDer);
    {
        SigningCardSelection empty;
        EXPECT_TRUE(empty.card.isNull());
        EXPECT_TRUE(empty.certificate.toDer().isEmpty());

        SigningCardSelection first;
        first.assign(testenv::fakeCard(&destroyed), 1, false, certificate);
        // Assigning the card it already holds keeps the card alive.
        first.assign(first.card, 0, true, first.certificate);
        // Both the card and the certificate passed in were the selection's own members, so
        // assigning must not release the old values before it has taken the new ones.
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(first.certificateKind, 0);
        EXPECT_TRUE(first.rsaKey);

        auto copy = std::make_unique<SigningCardSelection>(first);
        // Emptying the original leaves the copy as the only holder. The card must live on, and the
        // copy must still have its certificate.
        first = SigningCardSelection();
        EXPECT_EQ(destroyed, 0);
        EXPECT_FALSE(copy->card.isNull());
        EXPECT_EQ(copy->certificate.toDer(), certificate.toDer());
        // Replacing the card releases the old one once nobody holds it.
        int otherDestroyed = 0;
        copy->assign(testenv::fakeCard(&otherDestroyed), 1, false, CardCertificate(1));
        // The copy was the last holder of the first card, so replacing it destroys that card at
        // once.
        EXPECT_EQ(destroyed, 1);
        copy.reset();
        EXPECT_EQ(otherDestroyed, 1);
    }
    // Still 1 after the scope has ended: the first card was destroyed once and not again with the
    // emptied selection.
    EXPECT_EQ(destroyed, 1);
}

} // namespace cms_test
