/*
 * Creates RSA keys as decimal texts, rebuilds them into PEM and signs certificate requests with
 * them, all through OpenSSL 3. A key travels from generateRsaKey as four numbers to
 * rsaPrivateKeyPem, whose PEM certificateRequestPem reads back. OpenSSL objects are held in owning
 * pointers and failures go through check, so a throw part way releases what was already wrapped.
 * The functions share no state of their own.
 */
#include "client_certificate_crypto.h"

#include "toolkit/exception.h"

#include <QStringList>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace qv::clientcert {

namespace {

// The free function is a template argument, so the deleter holds no data and the owning pointer
// stays as small as a raw one.
template <auto Free>
struct Deleter
{
    template <typename T>
    void operator()(T* p) const
    {
        Free(p);
    }
};

using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using KeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using EncoderCtxPtr = std::unique_ptr<OSSL_ENCODER_CTX, Deleter<OSSL_ENCODER_CTX_free>>;

// A stack needs its own deleter because freeing it takes a second function, which releases each
// extension still inside.
struct ExtensionsDeleter
{
    void operator()(STACK_OF(X509_EXTENSION) * extensions) const
    {
        sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    }
};

using ExtStackPtr = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsDeleter>;

// The OpenSSL error queue belongs to the thread and outlives the call that filled it. It is
// emptied before throwing so that stale entries are not read as the result of a later operation.
void check(bool ok, const char* what)
{
    if (!ok) {
        ERR_clear_error();
        throw Exception(QStringLiteral("client certificate: ") + QString::fromLatin1(what));
    }
}

// The text may spell out a private number, so OpenSSL's buffer is wiped before it is freed, once
// the QString has its copy.
QString decimal(const BIGNUM* number)
{
    char* text = BN_bn2dec(number);
    check(text != nullptr, "number conversion failed");
    const QString result = QString::fromLatin1(text);
    OPENSSL_clear_free(text, std::strlen(text));
    return result;
}

// BN_dec2bn stops at the first character that is not a digit and returns how many it used.
// Comparing that with the full length rejects trailing text: "12x" uses 2 of 3 characters and
// throws.
BnPtr fromDecimal(const QString& text)
{
    BIGNUM* number = nullptr;
    const QByteArray latin = text.toLatin1();
    check(!latin.isEmpty() && BN_dec2bn(&number, latin.constData()) == latin.size(), "not a decimal number");
    return BnPtr(number);
}

// Starting from a null pointer makes OpenSSL allocate the number, which the caller then owns and
// which is wiped on release.
BnPtr getKeyNumber(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    check(EVP_PKEY_get_bn_param(key, name, &number) == 1, "key part missing");
    return BnPtr(number);
}

// Used for intermediate values that would reveal the key; they come from OpenSSL's secure heap
// when the process has set one up.
BnPtr newNumber()
{
    BnPtr number(BN_secure_new());
    check(number != nullptr, "out of memory");
    return number;
}

// The private key of a PEM text, or nullptr when it does not read as an unencrypted RSA key.
KeyPtr readRsaKey(const QByteArray& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    // No password callback prompt: an encrypted key simply does not read.
    KeyPtr key(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    // A text that does not read is an ordinary answer here, not an error, so whatever the parser
    // queued is dropped.
    ERR_clear_error();
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        return nullptr;
    }
    return key;
}

// The data pointer refers to memory inside the BIO, so the bytes are copied and the result may
// outlive it.
QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

} // namespace

// The public exponent is not among the returned texts; rsaPrivateKeyPem works it out again from
// the other numbers.
RsaKeyTexts generateRsaKey(int bits)
{
    KeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    check(context && EVP_PKEY_keygen_init(context.get()) == 1, "key generator unavailable");
    check(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) == 1, "bad key size");
    BnPtr exponent(BN_new());
    check(exponent && BN_set_word(exponent.get(), RSA_F4) == 1, "out of memory");
    // The context takes a copy of the exponent, so the local owner still frees its own.
    check(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) == 1, "bad public exponent");
    EVP_PKEY* raw = nullptr;
    check(EVP_PKEY_generate(context.get(), &raw) == 1, "key generation failed");
    const KeyPtr key(raw);
    return {decimal(getKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_N).get()),
            decimal(getKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_D).get()),
            decimal(getKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1).get()),
            decimal(getKeyNumber(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2).get())};
}

// Small numbers to follow the steps: p = 11, q = 17, n = 187 and d = 27. Then p - 1 = 10, q - 1 =
// 16, their gcd is 2, lambda is 160 / 2 = 80, and e is 3 because 27 * 3 = 81 = 1 mod 80.
QByteArray rsaPrivateKeyPem(const RsaKeyTexts& texts)
{
    const BnPtr n = fromDecimal(texts.modulus);
    const BnPtr d = fromDecimal(texts.privateExponent);
    const BnPtr p = fromDecimal(texts.p);
    const BnPtr q = fromDecimal(texts.q);
    BnCtxPtr bn(BN_CTX_secure_new());
    check(bn != nullptr, "out of memory");

    // e = d^-1 mod lcm(p - 1, q - 1), the modulus the generator used for d.
    BnPtr p1 = newNumber();
    BnPtr q1 = newNumber();
    BnPtr product = newNumber();
    BnPtr gcd = newNumber();
    BnPtr lambda = newNumber();
    BnPtr remainder = newNumber();
    check(BN_sub(p1.get(), p.get(), BN_value_one()) == 1 && BN_sub(q1.get(), q.get(), BN_value_one()) == 1,
          "bad factors");
    check(BN_mul(product.get(), p1.get(), q1.get(), bn.get()) == 1 && BN_gcd(gcd.get(), p1.get(), q1.get(), bn.get()),
          "bad factors");
    // The gcd divides the product exactly, so only the quotient matters. Skipping this division
    // would change the result: the inverse of 27 modulo 160 is 83, not 3.
    check(BN_div(lambda.get(), remainder.get(), product.get(), gcd.get(), bn.get()) == 1, "bad factors");
    BnPtr e(BN_mod_inverse(nullptr, d.get(), lambda.get(), bn.get()));
    // An inverse exists only when d shares no factor with lambda, so some damaged texts already
    // stop here.
    check(e != nullptr, "the private exponent has no inverse");
    BnPtr modulus = newNumber();
    // Ties the modulus text to the two factors, so numbers taken from different keys are refused
    // before the import.
    check(BN_mul(modulus.get(), p.get(), q.get(), bn.get()) == 1 && BN_cmp(modulus.get(), n.get()) == 0,
          "the factors do not give the modulus");

    // The Chinese remainder values that PKCS#1 stores beside the key: d mod (p - 1), d mod (q - 1)
    // and the inverse of q modulo p. In the small example they are 7, 11 and 2.
    BnPtr dmp1 = newNumber();
    BnPtr dmq1 = newNumber();
    check(BN_mod(dmp1.get(), d.get(), p1.get(), bn.get()) == 1 && BN_mod(dmq1.get(), d.get(), q1.get(), bn.get()) == 1,
          "bad exponents");
    BnPtr iqmp(BN_mod_inverse(nullptr, q.get(), p.get(), bn.get()));
    check(iqmp != nullptr, "bad factors");

    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    check(builder != nullptr, "out of memory");
    check(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1
              && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1
              && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) == 1
              && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) == 1
              && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) == 1
              && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) == 1
              && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) == 1
              && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) == 1,
          "out of memory");
    // The builder has kept only pointers to the pushed numbers and copies their values here, so
    // all eight must stay alive up to this call.
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    check(params != nullptr, "out of memory");
    KeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    check(context && EVP_PKEY_fromdata_init(context.get()) == 1, "key import unavailable");
    EVP_PKEY* raw = nullptr;
    check(EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) == 1, "key import failed");
    const KeyPtr key(raw);

    // "type-specific" is the PKCS#1 structure: "BEGIN RSA PRIVATE KEY".
    EncoderCtxPtr encoder(OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr));
    // A context can be created even when no encoder fits the requested structure, hence the
    // separate count.
    check(encoder && OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) > 0, "no PKCS#1 encoder");
    // This memory BIO keeps the encoded private key in the secure heap where one is set up.
    BioPtr out(BIO_new(BIO_s_secmem()));
    check(out && OSSL_ENCODER_to_bio(encoder.get(), out.get()) == 1, "key encoding failed");
    return bioBytes(out.get());
}

// The parsed key is released at once; only whether it could be read is reported.
bool isRsaPrivateKeyPem(const QByteArray& pem)
{
    return readRsaKey(pem) != nullptr;
}

QString certificateRequestPem(const QByteArray& privateKeyPem, const QString& appSn)
{
    const KeyPtr key = readRsaKey(privateKeyPem);
    check(key != nullptr, "the private key does not read");
    ReqPtr request(X509_REQ_new());
    check(request && X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) == 1, "out of memory");

    // The subject belongs to the request, so entries added to it land there directly and it must
    // not be freed here.
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    const QByteArray commonName = appSn.toUtf8();
    // A plain string type (not an MBSTRING flag) keeps UTF8String even for ASCII-only text.
    check(X509_NAME_add_entry_by_NID(subject,
                                     NID_commonName,
                                     V_ASN1_UTF8STRING,
                                     reinterpret_cast<const unsigned char*>(commonName.constData()),
                                     static_cast<int>(commonName.size()),
                                     -1,
                                     0)
              == 1,
          "bad subject");
    static const char organisation[] = "Quorvin";
    // Position -1 appends the entry and set 0 opens a new RDN, so the order of the two calls is
    // the order in the subject. The length leaves out the terminating zero of the array.
    check(X509_NAME_add_entry_by_NID(subject,
                                     NID_organizationName,
                                     V_ASN1_UTF8STRING,
                                     reinterpret_cast<const unsigned char*>(organisation),
                                     static_cast<int>(sizeof(organisation) - 1),
                                     -1,
                                     0)
              == 1,
          "bad subject");
    check(X509_REQ_set_pubkey(request.get(), key.get()) == 1, "bad public key");

    ExtStackPtr extensions(sk_X509_EXTENSION_new_null());
    check(extensions != nullptr, "out of memory");
    // The "DNS:" prefix selects the kind of name and is not part of it: serial "42" requests the
    // DNS name app-sn-42.
    const QByteArray altName = "DNS:app-sn-" + appSn.toUtf8();
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, altName.constData());
    check(san != nullptr, "bad subjectAltName");
    // The stack owns the extension only after a successful push; before that it has to be freed by
    // hand.
    if (sk_X509_EXTENSION_push(extensions.get(), san) <= 0) {
        X509_EXTENSION_free(san);
        check(false, "out of memory");
    }
    // The request stores its own encoding of the extensions, so the stack still frees them. This
    // must come before signing, because the signature covers them.
    check(X509_REQ_add_extensions(request.get(), extensions.get()) == 1, "cannot add extensions");
    // Success is the signature's length rather than 1, so the test is for a positive value.
    check(X509_REQ_sign(request.get(), key.get(), EVP_sha256()) > 0, "signing failed");

    // A null output pointer makes OpenSSL allocate the DER buffer, which is freed once the Base64
    // copy exists.
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request.get(), &der);
    check(length > 0, "encoding failed");
    const QByteArray base64 = QByteArray(reinterpret_cast<const char*>(der), length).toBase64();
    OPENSSL_free(der);
    QStringList lines;
    // The last line may be shorter: 152 characters give lines of 64, 64 and 24.
    for (qsizetype at = 0; at < base64.size(); at += 64) {
        lines << QString::fromLatin1(base64.mid(at, 64));
    }
    return QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----\n") + lines.join(QStringLiteral("\r\n"))
           + QStringLiteral("\n-----END CERTIFICATE REQUEST-----");
}

} // namespace qv::clientcert
