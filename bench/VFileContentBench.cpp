// A 4 KiB file's whole content written again and again: VFile::SetContent (a new file beside it, flushed,
// renamed over it, the folder flushed) against a plain open with truncation and a write, with and without
// the flush of the file that makes it durable. The file lives in a temporary folder, deleted afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "BenchTools.h"
#include "files/VFile.h"
#include "kernel/memory/VRefPtr.h"
#include "kernel/strings/VString.h"

namespace {

constexpr size_t kSize = 4096;

// A scratch folder with the file's former content, removed when the benchmark ends.
class ScratchFolder
{
public:
	ScratchFolder() : fFolder(bench::MakeTemporaryFolder("velk-content-bench")), fPath(fFolder + "/data.bin") {}
	~ScratchFolder() { std::filesystem::remove_all(fFolder); }
	const std::string& Path() const { return fPath; }

private:
	std::string fFolder;
	std::string fPath;
};

std::vector<char> Content()
{
	std::vector<char> bytes(kSize);
	for (size_t i = 0; i < kSize; ++i)
		bytes[i] = char('a' + i % 26);
	return bytes;
}

void BM_SetContent_4KiB_Velk(benchmark::State& state)
{
	bench::EnsureProcess();
	ScratchFolder scratch;
	const std::vector<char> bytes = Content();
	velk::VRefPtr<velk::VFile> file(new velk::VFile(velk::VString(scratch.Path().c_str()), velk::FPS_POSIX), true);
	for (auto _ : state)
	{
		if (file->SetContent(bytes.data(), bytes.size()) != velk::VE_OK)
			state.SkipWithError("SetContent failed");
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

// open(O_CREAT | O_TRUNC), write, and with flush an fsync of the file, then close.
void PlainWrite(benchmark::State& state, bool flush)
{
	ScratchFolder scratch;
	const std::vector<char> bytes = Content();
	for (auto _ : state)
	{
		const int descriptor = open(scratch.Path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
		if (descriptor < 0 || write(descriptor, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
			(flush && fsync(descriptor) != 0))
			state.SkipWithError("plain write failed");
		if (descriptor >= 0)
			close(descriptor);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_SetContent_4KiB_PlainWrite(benchmark::State& state)
{
	PlainWrite(state, false);
}

void BM_SetContent_4KiB_PlainWriteFsync(benchmark::State& state)
{
	PlainWrite(state, true);
}

}  // namespace

BENCHMARK(BM_SetContent_4KiB_Velk);
BENCHMARK(BM_SetContent_4KiB_PlainWrite);
BENCHMARK(BM_SetContent_4KiB_PlainWriteFsync);
