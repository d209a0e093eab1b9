// The fingerprint recovery tells the bundles of a swap apart by (XPosixBundleFingerprint): its executable's
// size and 64-bit hash and its version, for a 64 MB executable on a warm cache, and the hash alone over
// the same bytes in memory. The bundle is made once in $TMPDIR (else /tmp) and removed at exit.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchTools.h"
#include "files/VFilePath.h"
#include "kernel/strings/VString.h"
#include "updater/mac/XPosixBundleFingerprint.h"

namespace {

constexpr size_t kExecutableBytes = size_t(64) << 20;

std::string Bytes()
{
	std::string bytes(kExecutableBytes, '\0');
	uint64_t state = 0x9E3779B97F4A7C15ull;
	for (size_t i = 0; i < bytes.size(); ++i)
	{
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		bytes[i] = char(state);
	}
	return bytes;
}

class Bundle
{
public:
	static Bundle& Get()
	{
		static Bundle sBundle;
		return sBundle;
	}

	std::string fPath;

private:
	Bundle()
	{
		fRoot = bench::MakeTemporaryFolder("velk-print-bench");
		if (fRoot.empty())
			return;
		fPath = fRoot + "/Name.app/";
		std::filesystem::create_directories(fPath + "Contents/MacOS");
		std::ofstream(fPath + "Contents/Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
			"<key>CFBundleExecutable</key><string>App</string><key>CFBundleShortVersionString</key>"
			"<string>2.0</string></dict></plist>";
		const std::string bytes = Bytes();
		std::ofstream(fPath + "Contents/MacOS/App", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
		chmod((fPath + "Contents/MacOS/App").c_str(), 0755);
	}

	~Bundle()
	{
		if (!fRoot.empty())
			std::filesystem::remove_all(fRoot);
	}

	std::string fRoot;
};

void BM_BundleFingerprint(benchmark::State& state)
{
	const Bundle& bundle = Bundle::Get();
	if (bundle.fPath.empty())
	{
		state.SkipWithError("cannot make the bundle");
		return;
	}
	const velk::VFilePath path(velk::VString(bundle.fPath.c_str()), velk::FPS_POSIX);
	for (auto _ : state)
	{
		const std::string print = velk::XPosixBundleFingerprint::Of(path, path);
		if (print.empty())
		{
			state.SkipWithError("no fingerprint");
			break;
		}
		benchmark::DoNotOptimize(print.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kExecutableBytes));
}

void BM_BundleFingerprintHashOnly(benchmark::State& state)
{
	const std::string bytes = Bytes();
	for (auto _ : state)
	{
		velk::XPosixBundleFingerprint::Hash hash;
		hash.Add(bytes.data(), bytes.size());
		benchmark::DoNotOptimize(hash.Finish());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(BM_BundleFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BundleFingerprintHashOnly)->Unit(benchmark::kMillisecond);
