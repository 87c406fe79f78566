// Envelope sealing and opening (HKDF key, additional data, SM4-GCM, base64url) against OpenSSL's
// SM4-ECB on the same sizes, in the same process. Prints each pair's throughput ratio after the runs;
// the JSON body around the envelope is timed apart, with no reference.
#include "common/utils/sm4/app_sm4_crypto.h"
#include "common/utils/sm4/app_sm4_envelope.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// These three are drawn once at start-up and shared by every benchmark, so deriveMessageKey always
// works on the same inputs and timings do not vary with them. The client id comes out as 64 hex
// characters, the request id as 22 characters of unpadded base64url.
const QByteArray masterKey = qv::AppSm4Crypto::randomBytes(16);
const QString clientId = QString::fromLatin1(qv::AppSm4Crypto::randomBytes(32).toHex());
const QString requestId = qv::AppSm4Crypto::base64UrlEncodeNoPadding(qv::AppSm4Crypto::randomBytes(16));

// Everything but the direction is fixed. Opening must pass the same direction as sealing, since
// GCM authenticates these bytes and a single difference fails the tag.
QByteArray aadFor(const char* direction)
{
    return qv::AppSm4Crypto::buildAad(clientId, direction, "POST", "/api/Ward/list", requestId, 0, "1700000000");
}

// Key derivation, nonce and additional data are made inside the loop because each real message
// pays for them. Their cost does not grow with the payload, so it weighs most at 64 bytes.
void envelopeSeal(benchmark::State& state)
{
    const QByteArray plain = qv::AppSm4Crypto::randomBytes(state.range(0));
    const qv::AppSm4Crypto crypto(masterKey);
    for (auto _ : state) {
        const QByteArray key = crypto.deriveMessageKey("request", clientId, requestId);
        // The derived key is the same in each iteration, so the 12-byte nonce has to be fresh: GCM
        // must not see one nonce twice under one key.
        const auto envelope = crypto.encrypt(plain, key, qv::AppSm4Crypto::randomBytes(12), aadFor("request"));
        benchmark::DoNotOptimize(envelope.tag.data());
    }
    // Only plaintext bytes are counted, not nonce, tag or encoding, which keeps the rate
    // comparable with the ECB run of the same size.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// One envelope is sealed before the loop and opened again and again. The key is still derived per
// iteration, from the same three inputs as sealKey, so both keys are equal.
void envelopeOpen(benchmark::State& state)
{
    const QByteArray plain = qv::AppSm4Crypto::randomBytes(state.range(0));
    const qv::AppSm4Crypto crypto(masterKey);
    const QByteArray sealKey = crypto.deriveMessageKey("response", clientId, requestId);
    const auto envelope = crypto.encrypt(plain, sealKey, qv::AppSm4Crypto::randomBytes(12), aadFor("response"));
    for (auto _ : state) {
        const QByteArray key = crypto.deriveMessageKey("response", clientId, requestId);
        const QByteArray opened = crypto.decrypt(envelope, key, aadFor("response"));
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The JSON body around the envelope, read and written on its own: a sealed reply is parsed before
// it is opened, a sealed request serialised after it is sealed.
qv::AppSm4Envelope sealedOf(qint64 size)
{
    // The size is that of the plaintext. Callers use this before their timed loop, so sealing does
    // not count towards the JSON figures.
    const qv::AppSm4Crypto crypto(masterKey);
    return crypto.encrypt(qv::AppSm4Crypto::randomBytes(size),
                          crypto.deriveMessageKey("response", clientId, requestId),
                          qv::AppSm4Crypto::randomBytes(12),
                          aadFor("response"));
}

void envelopeBodyRead(benchmark::State& state)
{
    const QByteArray body = sealedOf(state.range(0)).toJson();
    for (auto _ : state) {
        const auto envelope = qv::AppSm4Envelope::fromJson(body);
        benchmark::DoNotOptimize(envelope.ciphertext.data());
    }
    // The rate is per plaintext byte, not per byte of JSON text.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void envelopeBodyWrite(benchmark::State& state)
{
    const qv::AppSm4Envelope envelope = sealedOf(state.range(0));
    for (auto _ : state) {
        const QByteArray body = envelope.toJson();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// OpenSSL's SM4 in ECB mode over the same bytes: the bare block cipher, with no counter, hash,
// key derivation or text encoding, is the reference the envelope is measured against.
void sm4Ecb(benchmark::State& state, bool encrypt)
{
    const QByteArray in = qv::AppSm4Crypto::randomBytes(state.range(0));
    const QByteArray key = qv::AppSm4Crypto::randomBytes(16);
    // With padding off and whole 16-byte blocks, the output is exactly as long as the input, so no
    // spare block is needed.
    QByteArray out(in.size(), '\0');
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    // The deleter frees the context on every way out, including the break after an error.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    for (auto _ : state) {
        int length = 0;
        // The key is set up again in each iteration, as the envelope side does. Padding is set
        // after the init call that selects the cipher, and no final call is needed because whole
        // blocks leave nothing buffered. Decryption gets random input too, which unpadded ECB
        // accepts like any other block.
        const bool isDone = EVP_CipherInit_ex(context.get(), EVP_sm4_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) == 1
                            && EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1
                            && EVP_CipherUpdate(context.get(),
                                                reinterpret_cast<unsigned char*>(out.data()),
                                                &length,
                                                reinterpret_cast<const unsigned char*>(in.constData()),
                                                static_cast<int>(in.size()))
                                   == 1;
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!isDone) {
            state.SkipWithError("OpenSSL SM4-ECB is not available");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The wrappers give each direction a registered name; main looks the results up as "sm4EcbSeal/64"
// and the like, so renaming one drops its ratio.
void sm4EcbSeal(benchmark::State& state)
{
    sm4Ecb(state, true);
}

void sm4EcbOpen(benchmark::State& state)
{
    sm4Ecb(state, false);
}

// There is no leading arrow because the uses write "->SIZES". Sizes must be multiples of 16 for
// the unpadded ECB run, and main repeats them as text, with 1 << 20 as "1048576".
#define SIZES Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)
BENCHMARK(envelopeSeal)->SIZES;
BENCHMARK(sm4EcbSeal)->SIZES;
BENCHMARK(envelopeOpen)->SIZES;
BENCHMARK(sm4EcbOpen)->SIZES;
BENCHMARK(envelopeBodyWrite)->Arg(65536)->Arg(1 << 20);
BENCHMARK(envelopeBodyRead)->Arg(65536)->Arg(1 << 20);

// Keeps each run's bytes per second so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // The base class prints the usual table first. A later run with the same name overwrites the
    // earlier rate.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                rates[run.benchmark_name()] = it->second.value;
            }
        }
    }

    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nthroughput of the SM4-GCM envelope as a share of OpenSSL SM4-ECB on the same bytes:\n");
    for (const char* operation : {"Seal", "Open"}) {
        for (const char* size : {"64", "4096", "65536", "1048576"}) {
            const std::string ours = std::string("envelope") + operation + "/" + size;
            const std::string reference = std::string("sm4Ecb") + operation + "/" + size;
            // A pair is left out when either side did not run, for instance under a benchmark
            // filter. The count checks come first because operator[] would insert a zero rate.
            if (reporter.rates.count(ours) && reporter.rates.count(reference) && reporter.rates[reference] > 0) {
                std::printf(
                    "  %s %8s bytes: %.3f\n", operation, size, reporter.rates[ours] / reporter.rates[reference]);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
