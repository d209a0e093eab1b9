// A log whose file is removed or replaced under it writes again what it wrote since its last look at the
// file, counted, never matched against what another file holds: a line said twice on purpose stays twice,
// and however the looks of several logs of one name interleave with removals and copies, no file ends up
// holding a line twice and no line is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/VChildProcess.h"
#include "common/VTemporaryFolderTest.h"
#include "files/VFolder.h"
#include "runtime/VSplitableLogFile.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class VLogLinesAgainTest : public test::VTemporaryFolderTest
{
protected:
	VRefPtr<VFolder> Folder() const { return VRefPtr<VFolder>(new VFolder(VString(fRoot.c_str()), FPS_POSIX), true); }

	std::unique_ptr<VSplitableLogFile> Log(const std::string& name) const
	{
		auto log = std::make_unique<VSplitableLogFile>(Folder().Get(), VString(name.c_str()), 1, false);
		EXPECT_TRUE(log->Open(false));
		return log;
	}

	// Every file of the folder by name, as lines and how often each stands there.
	std::map<std::string, std::map<std::string, int>> LinesByFile() const
	{
		std::map<std::string, std::map<std::string, int>> files;
		for (const fs::directory_entry& entry : fs::directory_iterator(fRoot))
		{
			const std::string name = entry.path().filename().string();
			std::map<std::string, int>& lines = files[name];
			const std::string content = Read(name);
			for (size_t at = 0; at < content.size();)
			{
				const size_t end = content.find('\n', at);
				++lines[content.substr(at, end == std::string::npos ? std::string::npos : end - at)];
				at = end == std::string::npos ? content.size() : end + 1;
			}
		}
		return files;
	}

	// The file at name replaced by a copy of itself, as a backup tool or a whole-content rewrite does.
	void ReplaceByCopy(const std::string& name) const
	{
		std::error_code error;
		fs::copy_file(fRoot + name, fRoot + name + ".copy", fs::copy_options::overwrite_existing, error);
		if (!error)
			fs::rename(fRoot + name + ".copy", fRoot + name, error);
	}

	// Long enough that the next write looks at the file first.
	static void PastTheLookInterval() { std::this_thread::sleep_for(std::chrono::milliseconds(15)); }
};

// Lines in order; the texts each file holds more than once, and the lines no file holds.
struct Tally
{
	std::vector<std::string> doubled;
	std::vector<std::string> missing;
	int total = 0;  // of line, across the files
};

Tally TallyLines(const std::map<std::string, std::map<std::string, int>>& files, const std::vector<std::string>& lines,
	const std::string& counted = std::string())
{
	Tally tally;
	for (const auto& [file, held] : files)
	{
		for (const auto& [line, count] : held)
		{
			if (count > 1 && line != counted)
				tally.doubled.push_back(file + ": " + line);
			if (line == counted)
				tally.total += count;
		}
	}
	for (const std::string& line : lines)
	{
		bool found = false;
		for (const auto& [file, held] : files)
			found = found || held.count(line) != 0;
		if (!found)
			tally.missing.push_back(line);
	}
	return tally;
}

TEST_F(VLogLinesAgainTest, WhatWentWithTheFileGoesAgainOnce)
{
	struct Row
	{
		const char* name;
		std::function<std::vector<std::string>()> play;  // answers the lines that must stand somewhere
		std::string repeated;  // a line written on purpose more than once: how often it must stand in all
		int times;
	};
	const Row rows[] = {
		{"a line said twice, a copy taken between", [this]() {
			auto log = Log("t");
			log->AppendString("tick\n");
			log->Flush();
			fs::copy_file(fRoot + "t_1.txt", fRoot + "copy");
			PastTheLookInterval();
			log->AppendString("tick\n");
			log->Flush();
			fs::rename(fRoot + "copy", fRoot + "t_1.txt");
			PastTheLookInterval();
			log->AppendString("tock\n");
			log->Close();
			return std::vector<std::string>{"tock"};
		}, "tick", 2},
		{"deleted after a look: what followed it comes back", [this]() {
			auto log = Log("d");
			log->AppendString("before\n");
			log->Flush();
			PastTheLookInterval();
			log->AppendString("since 1\nsince 2\n");
			log->Flush();
			fs::remove(fRoot + "d_1.txt");
			PastTheLookInterval();
			log->AppendString("after\n");
			log->Close();
			return std::vector<std::string>{"since 1", "since 2", "after"};
		}, "", 0},
		{"a copy, then another log of the name fills the file past a mebibyte", [this]() {
			auto first = Log("c");
			auto second = Log("c");
			std::vector<std::string> lines{"first 0"};
			first->AppendString("first 0\n");
			first->Flush();
			ReplaceByCopy("c_1.txt");
			PastTheLookInterval();
			// The second finds the file replaced, and goes on writing past what the first wrote.
			for (int i = 0; i < 1200; ++i)
			{
				lines.push_back("second " + std::to_string(i) + " " + std::string(1000, '.'));
				second->AppendString((lines.back() + "\n").c_str());
			}
			second->Flush();
			first->AppendString("first 1\n");
			lines.push_back("first 1");
			first->Close();
			second->Close();
			return lines;
		}, "", 0},
		{"replaced by a copy twice between two looks", [this]() {
			auto log = Log("r");
			log->AppendString("one\n");
			log->Flush();
			ReplaceByCopy("r_1.txt");
			log->AppendString("two\n");
			log->Flush();
			ReplaceByCopy("r_1.txt");
			PastTheLookInterval();
			log->AppendString("three\n");
			log->Close();
			return std::vector<std::string>{"one", "two", "three"};
		}, "", 0},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		fs::remove_all(fRoot);
		fs::create_directory(fRoot);
		const std::vector<std::string> lines = row.play();
		const Tally tally = TallyLines(LinesByFile(), lines, row.repeated);
		EXPECT_TRUE(tally.doubled.empty()) << tally.doubled.size() << " held twice, the first: " << tally.doubled.front();
		EXPECT_TRUE(tally.missing.empty()) << tally.missing.size() << " lost, the first: " << tally.missing.front();
		EXPECT_EQ(tally.total, row.times);
	}
}

// Two logs of one name write from threads of their own while a third replaces their file by copies, round
// after round with the cores kept busy: the looks, the copies and the bursts of the busier log interleave
// every way, and still no file holds a line twice, and no line of the quiet log is lost. (The busy log may
// lose a line to a copy taken before the line and put in place after a look that found it written: no log
// can tell.) VELK_LONG_LOG_RACES=1 plays many more rounds.
TEST_F(VLogLinesAgainTest, InterleavedLooksUnderLoad)
{
	const bool longRun = std::getenv("VELK_LONG_LOG_RACES") != nullptr;
#if defined(__SANITIZE_THREAD__)
	// ThreadSanitizer slows the copies and bursts tenfold: one round shows what the threads share.
	const int rounds = longRun ? 300 : 1;
#else
	const int rounds = longRun ? 300 : 2;
#endif
	constexpr int kSteps = 12;
	std::vector<std::unique_ptr<test::VChildProcess>> load;
	for (unsigned core = 0; core < 2; ++core)
	{
		load.push_back(std::make_unique<test::VChildProcess>("/bin/sh", std::vector<std::string>{"-c", "while :; do :; done"}));
		ASSERT_TRUE(load.back()->Start());
	}
	std::mt19937 random(7);
	for (int round = 0; round < rounds && !HasFailure(); ++round)
	{
		SCOPED_TRACE("round " + std::to_string(round));
		fs::remove_all(fRoot);
		fs::create_directory(fRoot);
		const std::string name = "l";
		auto quiet = Log(name);
		auto busy = Log(name);
		std::vector<std::string> quietLines;
		std::vector<std::string> busyLines;
		std::atomic<int> step{0};
		std::atomic<int> done{0};
		std::vector<int> delays[3];
		for (auto& actor : delays)
			for (int i = 0; i < kSteps; ++i)
				actor.push_back(int(random() % 4000));
		// Each step every actor acts once, after a jitter of its own: in some steps the copy comes between the
		// quiet log's line and its next look, and the busy log's burst between the copy and that look.
		auto actor = [&](int which, const std::function<void(int)>& act) {
			for (int s = 0; s < kSteps; ++s)
			{
				while (step.load() < s)
					std::this_thread::yield();
				std::this_thread::sleep_for(std::chrono::microseconds(delays[which][size_t(s)]));
				act(s);
				if (done.fetch_add(1) % 3 == 2)
					step.fetch_add(1);
			}
		};
		std::thread quietThread(actor, 0, [&](int s) {
			PastTheLookInterval();
			quietLines.push_back("quiet " + std::to_string(s));
			quiet->AppendString((quietLines.back() + "\n").c_str());
			quiet->Flush();
		});
		std::thread busyThread(actor, 1, [&](int s) {
			for (int i = 0; i < 1100; ++i)
			{
				busyLines.push_back("busy " + std::to_string(s) + " " + std::to_string(i) + " " + std::string(1000, '.'));
				busy->AppendString((busyLines.back() + "\n").c_str());
			}
			busy->Flush();
		});
		std::thread copier(actor, 2, [&](int) {
			// The log's highest number, replaced by a copy of itself.
			int highest = 0;
			for (const fs::directory_entry& entry : fs::directory_iterator(fRoot))
			{
				const std::string file = entry.path().filename().string();
				if (file.rfind(name + "_", 0) == 0 && file.size() > 6 && file.substr(file.size() - 4) == ".txt")
					highest = std::max(highest, std::atoi(file.c_str() + name.size() + 1));
			}
			if (highest > 0)
				ReplaceByCopy(name + "_" + std::to_string(highest) + ".txt");
		});
		quietThread.join();
		busyThread.join();
		copier.join();
		quiet->Close();
		busy->Close();
		const Tally tally = TallyLines(LinesByFile(), quietLines);
		EXPECT_TRUE(tally.doubled.empty()) << tally.doubled.size() << " held twice, the first: " << tally.doubled.front();
		EXPECT_TRUE(tally.missing.empty()) << tally.missing.size() << " lost, the first: " << tally.missing.front();
	}
}

}  // namespace
}  // namespace velk
