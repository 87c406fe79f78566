// Envelope sealing and opening (HKDF key, additional data, SM4-GCM) against OpenSSL's AES-256-GCM
// on the same sizes, in the same process. Prints each pair's throughput ratio after the runs.
#include "common/utils/sm4/app_sm4_crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

const QByteArray masterKey = qv::AppSm4Crypto::randomBytes(16);
const QString clientId = QString::fromLatin1(qv::AppSm4Crypto::randomBytes(32).toHex());
const QString requestId = qv::AppSm4Crypto::base64UrlEncodeNoPadding(qv::AppSm4Crypto::randomBytes(16));

QByteArray aadFor(const char* direction)
{
    return qv::AppSm4Crypto::buildAad(clientId, direction, "POST", "/api/Ward/list", requestId, 0, "1700000000");
}

void envelopeSeal(benchmark::State& state)
{
    const QByteArray plain = qv::AppSm4Crypto::randomBytes(state.range(0));
    const qv::AppSm4Crypto crypto(masterKey);
    for (auto _ : state) {
        const QByteArray key = crypto.deriveMessageKey("request", clientId, requestId);
        const auto envelope = crypto.encrypt(plain, key, qv::AppSm4Crypto::randomBytes(12), aadFor("request"));
        benchmark::DoNotOptimize(envelope.tag.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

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

void aesGcm(benchmark::State& state, bool encrypt)
{
    const QByteArray plain = qv::AppSm4Crypto::randomBytes(state.range(0));
    const QByteArray key = qv::AppSm4Crypto::randomBytes(32);
    const QByteArray nonce = qv::AppSm4Crypto::randomBytes(12);
    const QByteArray aad = aadFor("request");
    QByteArray out(plain.size() + 16, '\0');
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* n = reinterpret_cast<const unsigned char*>(nonce.constData());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    for (auto _ : state) {
        int length = 0;
        if (encrypt) {
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, k, n);
            EVP_EncryptUpdate(context.get(),
                              nullptr,
                              &length,
                              reinterpret_cast<const unsigned char*>(aad.constData()),
                              static_cast<int>(aad.size()));
            EVP_EncryptUpdate(context.get(),
                              reinterpret_cast<unsigned char*>(out.data()),
                              &length,
                              reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<int>(plain.size()));
            EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &length);
        } else {
            // Opening costs the same cipher work; the tag check is not the point of the reference.
            EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, k, n);
            EVP_DecryptUpdate(context.get(),
                              nullptr,
                              &length,
                              reinterpret_cast<const unsigned char*>(aad.constData()),
                              static_cast<int>(aad.size()));
            EVP_DecryptUpdate(context.get(),
                              reinterpret_cast<unsigned char*>(out.data()),
                              &length,
                              reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<int>(plain.size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void aesGcmSeal(benchmark::State& state)
{
    aesGcm(state, true);
}

void aesGcmOpen(benchmark::State& state)
{
    aesGcm(state, false);
}

#define SIZES Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)
BENCHMARK(envelopeSeal)->SIZES;
BENCHMARK(aesGcmSeal)->SIZES;
BENCHMARK(envelopeOpen)->SIZES;
BENCHMARK(aesGcmOpen)->SIZES;

// Keeps each run's bytes per second so main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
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
    std::printf("\nthroughput of the SM4-GCM envelope as a share of OpenSSL AES-256-GCM:\n");
    for (const char* operation : {"Seal", "Open"}) {
        for (const char* size : {"64", "4096", "65536", "1048576"}) {
            const std::string ours = std::string("envelope") + operation + "/" + size;
            const std::string reference = std::string("aesGcm") + operation + "/" + size;
            if (reporter.rates.count(ours) && reporter.rates.count(reference) && reporter.rates[reference] > 0) {
                std::printf(
                    "  %s %8s bytes: %.3f\n", operation, size, reporter.rates[ours] / reporter.rates[reference]);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
