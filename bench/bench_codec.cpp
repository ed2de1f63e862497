#include "cryptoprovider.h"
#include "securecodec.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace codec = robotlink::securecodec;
using robotlink::CryptoProvider;

namespace {

// Keys of the default length; every figure is bytes of plaintext per second.
struct Fixture
{
    QByteArray k1;
    QByteArray k2;
    QByteArray msg;

    explicit Fixture(qsizetype length)
    {
        CryptoProvider provider;
        k1 = provider.randomBytes2(64);
        k2 = provider.randomBytes2(64);
        msg = provider.randomBytes2(length);
    }
};

void BM_Memcpy(benchmark::State &state)
{
    const Fixture f(state.range(0));
    QByteArray out(f.msg.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(out.data(), f.msg.constData(), size_t(f.msg.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * f.msg.size());
}

void BM_EncodeMsg(benchmark::State &state)
{
    const Fixture f(state.range(0));
    for (auto _ : state) {
        QByteArray text = codec::encodeMsg(f.msg, f.k1, f.k2, 17);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * f.msg.size());
}

void BM_DecodeMsg(benchmark::State &state)
{
    const Fixture f(state.range(0));
    const QByteArray text = codec::encodeMsg(f.msg, f.k1, f.k2, 17);
    for (auto _ : state) {
        QByteArray msg = codec::decodeMsg(text, f.k1, f.k2);
        benchmark::DoNotOptimize(msg.data());
    }
    state.SetBytesProcessed(state.iterations() * f.msg.size());
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(2 << 10)->Arg(64 << 10);
BENCHMARK(BM_EncodeMsg)->Arg(2 << 10)->Arg(64 << 10);
BENCHMARK(BM_DecodeMsg)->Arg(2 << 10)->Arg(64 << 10);

BENCHMARK_MAIN();
