// A 4 KiB file's whole content written again and again: VFile::SetContent (a new file beside it, flushed,
// renamed over it, the folder flushed) against a plain open with truncation and a write, with and without
// the flush of the file that makes it durable, and against GLib's consistent and durable whole-content write
// where GLib is installed. SetContent is also measured in a folder of ten files and in one of 100,000, whose
// cost must not grow with the folder. The files live in temporary folders, deleted afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef VELK_BENCH_HAVE_GLIB
#include <glib.h>
#endif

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

// Writes the file at path again and again with SetContent.
void SetContentLoop(benchmark::State& state, const std::string& path)
{
	bench::EnsureProcess();
	const std::vector<char> bytes = Content();
	velk::VRefPtr<velk::VFile> file(new velk::VFile(velk::VString(path.c_str()), velk::FPS_POSIX), true);
	for (auto _ : state)
	{
		if (file->SetContent(bytes.data(), bytes.size()) != velk::VE_OK)
			state.SkipWithError("SetContent failed");
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void BM_SetContent_4KiB_Velk(benchmark::State& state)
{
	ScratchFolder scratch;
	SetContentLoop(state, scratch.Path());
}

// A scratch folder holding count small files beside the one written, made once per count and kept until
// the program ends: filling a folder with 100,000 files takes longer than the writes measured.
class CrowdedFolder
{
public:
	static const CrowdedFolder& Holding(int64_t count)
	{
		static std::map<int64_t, std::unique_ptr<CrowdedFolder>> sFolders;
		std::unique_ptr<CrowdedFolder>& folder = sFolders[count];
		if (!folder)
			folder.reset(new CrowdedFolder(count));
		return *folder;
	}
	~CrowdedFolder() { std::filesystem::remove_all(fFolder); }
	const std::string& Path() const { return fPath; }
	bool IsFilled() const { return fFilled; }

private:
	explicit CrowdedFolder(int64_t count)
		: fFolder(bench::MakeTemporaryFolder("velk-crowded-bench")), fPath(fFolder + "/data.bin")
	{
		fFilled = !fFolder.empty();
		for (int64_t i = 0; fFilled && i < count; ++i)
		{
			const int made = open((fFolder + "/entry-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
			fFilled = made >= 0 && write(made, "x", 1) == 1;
			if (made >= 0)
				close(made);
		}
	}

	std::string fFolder;
	std::string fPath;
	bool fFilled = false;
};

void BM_SetContent_4KiB_InFolderOf(benchmark::State& state)
{
	const CrowdedFolder& folder = CrowdedFolder::Holding(state.range(0));
	if (!folder.IsFilled())
	{
		state.SkipWithError("the folder could not be filled");
		return;
	}
	SetContentLoop(state, folder.Path());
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

#ifdef VELK_BENCH_HAVE_GLIB
// GLib's whole-content write that survives a crash: a temporary file beside the target, flushed, renamed
// over it.
void BM_SetContent_4KiB_GLib(benchmark::State& state)
{
	ScratchFolder scratch;
	const std::vector<char> bytes = Content();
	const GFileSetContentsFlags flags = GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
	for (auto _ : state)
	{
		GError* error = nullptr;
		if (!g_file_set_contents_full(scratch.Path().c_str(), bytes.data(), gssize(bytes.size()), flags, 0666, &error))
		{
			state.SkipWithError(error != nullptr ? error->message : "g_file_set_contents_full failed");
			g_clear_error(&error);
		}
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
#endif

}  // namespace

BENCHMARK(BM_SetContent_4KiB_Velk);
BENCHMARK(BM_SetContent_4KiB_InFolderOf)->Arg(10)->Arg(100000);
#ifdef VELK_BENCH_HAVE_GLIB
BENCHMARK(BM_SetContent_4KiB_GLib);
#endif
BENCHMARK(BM_SetContent_4KiB_PlainWrite);
BENCHMARK(BM_SetContent_4KiB_PlainWriteFsync);
