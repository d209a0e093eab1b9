// Logs of one name writing one file: each write is whole lines, so that whatever the order of the writes of
// several logs (in one process or several), every line of the file is one log's text, and a file a log
// leaves (closed or split) ends with its last line ended. A text that waits without its line's end, however
// long, goes with that end; a line separator that ends a line ends the last text at a flush.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/VChildProcess.h"
#include "common/VTemporaryFolderTest.h"
#include "common/VTestFileSystem.h"
#include "files/VFolder.h"
#include "runtime/VSplitableLogFile.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class VLogWholeLinesTest : public test::VTemporaryFolderTest
{
protected:
	VRefPtr<VFolder> Folder() const { return VRefPtr<VFolder>(new VFolder(VString(fRoot.c_str()), FPS_POSIX), true); }

	// A log of the name, open, with that line separator.
	std::unique_ptr<VSplitableLogFile> Log(const std::string& name, const char* separator) const
	{
		auto log = std::make_unique<VSplitableLogFile>(Folder().Get(), VString(name.c_str()), 1, false);
		log->SetLineSeparator(VString(separator));
		EXPECT_TRUE(log->Open(false));
		return log;
	}

	// The log files of the folder by name, with their bytes.
	std::map<std::string, std::string> Files() const
	{
		std::map<std::string, std::string> files;
		for (const fs::directory_entry& entry : fs::directory_iterator(fRoot))
			files[entry.path().filename().string()] = Read(entry.path().filename().string());
		return files;
	}
};

// The text of writer tag's line n: its number, padding of a length that varies, and that length again, so
// that a line cut or run on into another's is told from a whole one. Every 61st is longer than may wait.
std::string Text(int tag, int n)
{
	const size_t pad = n % 61 == 60 ? VSplitableLogFile::kPendingCapacity + 17 : size_t(n * 131 % 2999 + 1);
	return "L" + std::to_string(tag) + "-" + std::to_string(n) + "-" + std::string(pad, 'x') + "|" + std::to_string(pad) + "|";
}

TEST_F(VLogWholeLinesTest, EveryWriteIsWholeLines)
{
	const std::string longText(VSplitableLogFile::kPendingCapacity + 5, 'y');
	const std::string mebibyte(1024 * 1024, 'm');
	struct Row
	{
		const char* name;
		const char* separator;
		// Plays the writes of two logs of the name "t" opened in turn; answers each file's bytes expected.
		std::function<std::map<std::string, std::string>(VSplitableLogFile& first, VSplitableLogFile& second)> play;
	};
	const Row rows[] = {
		{"a log opened after another flushed starts on a line of its own", "\n",
			[](VSplitableLogFile& first, VSplitableLogFile& second) {
				first.AppendString("a1");
				first.AppendString("a2");
				first.Flush();
				second.AppendString("b1");
				second.Flush();
				first.AppendString("a3");
				first.Close();
				second.Close();
				return std::map<std::string, std::string>{{"t_1.txt", "a1\na2\nb1\na3\n"}};
			}},
		{"a text longer than may wait goes with its line's end", "\n",
			[&longText](VSplitableLogFile& first, VSplitableLogFile& second) {
				first.AppendString("a1");
				first.AppendString(longText.c_str());
				second.AppendString("b1");
				second.Flush();
				first.AppendString("a2");
				second.Close();
				first.Close();
				return std::map<std::string, std::string>{{"t_1.txt", "a1\nb1\n" + longText + "\na2\n"}};
			}},
		{"a text with no line end at a flush waits for it", "",
			[](VSplitableLogFile& first, VSplitableLogFile& second) {
				first.AppendString("par");
				first.Flush();
				second.AppendString("b1\n");
				second.Flush();
				first.AppendString("tial\n");
				first.Close();
				second.Close();
				return std::map<std::string, std::string>{{"t_1.txt", "b1\npartial\n"}};
			}},
		{"a log closed with its last line not ended ends it", "",
			[](VSplitableLogFile& first, VSplitableLogFile& second) {
				first.AppendString("one");
				first.Close();
				second.AppendString("two\n");
				second.Close();
				return std::map<std::string, std::string>{{"t_1.txt", "one\ntwo\n"}};
			}},
		{"a split leaves the file with its last line ended", "\n",
			[&mebibyte](VSplitableLogFile& first, VSplitableLogFile& second) {
				second.Close();
				std::string expected;
				for (char c = 'a'; c <= 'j'; ++c)
				{
					const std::string text = c + mebibyte;
					first.AppendString(text.c_str());
					expected += text + "\n";
				}
				first.AppendString("k");
				EXPECT_EQ(first.GetLogNumber(), 2);
				first.Close();
				return std::map<std::string, std::string>{{"t_1.txt", expected}, {"t_2.txt", "k\n"}};
			}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		fs::remove_all(fRoot);
		fs::create_directory(fRoot);
		auto first = Log("t", row.separator);
		auto second = Log("t", row.separator);
		const std::map<std::string, std::string> expected = row.play(*first, *second);
		const std::map<std::string, std::string> files = Files();
		EXPECT_EQ(files.size(), expected.size());
		for (const auto& [name, bytes] : expected)
		{
			const auto found = files.find(name);
			ASSERT_NE(found, files.end()) << name;
			// Compared by size and ends first: a mebibyte of a line is no message to read.
			EXPECT_EQ(found->second.size(), bytes.size()) << name;
			EXPECT_EQ(found->second.substr(0, 64), bytes.substr(0, 64)) << name;
			EXPECT_EQ(found->second.substr(found->second.size() - std::min<size_t>(found->second.size(), 64)),
				bytes.substr(bytes.size() - std::min<size_t>(bytes.size(), 64))) << name;
			EXPECT_TRUE(found->second == bytes) << name;
		}
		EXPECT_EQ(first->GetWriteError(), 0);
		EXPECT_EQ(second->GetWriteError(), 0);
	}
}

// A disk that fills up while a log writes: the part of a line that fitted before the refusal is taken back,
// so that once there is room again the next line starts on a line of its own, and every line is whole.
TEST_F(VLogWholeLinesTest, AFullDiskCutsNoLine)
{
	const std::string volume = fRoot + "volume";
	test::StTemporaryVolume mounted(volume, "64k");
	if (!mounted.IsMounted())
		GTEST_SKIP() << "mounting a small volume is refused here";
	std::ofstream(volume + "/filler", std::ios::binary) << std::string(16384, 'f');
	VRefPtr<VFolder> folder(new VFolder(VString((volume + "/").c_str()), FPS_POSIX), true);
	VSplitableLogFile log(folder.Get(), VString("t"), 1, false);
	log.SetLineSeparator(VString("\n"));
	ASSERT_TRUE(log.Open(false));
	auto text = [](int n) { return "L" + std::to_string(n) + "-" + std::string(900 + n % 7, 'x') + "|"; };
	int n = 0;
	for (; n < 200 && log.GetWriteError() == 0; ++n)
	{
		log.AppendString(text(n).c_str());
		log.Flush();
	}
	ASSERT_EQ(log.GetWriteError(), ENOSPC) << "the volume never filled";
	fs::remove(volume + "/filler");
	for (const int last = n + 5; n < last; ++n)
	{
		log.AppendString(text(n).c_str());
		log.Flush();
	}
	log.Close();
	const std::string bytes = Read("volume/t_1.txt");
	ASSERT_FALSE(bytes.empty());
	EXPECT_EQ(bytes.back(), '\n');
	std::set<std::string> seen;
	size_t start = 0;
	for (size_t end = bytes.find('\n'); end != std::string::npos; start = end + 1, end = bytes.find('\n', start))
	{
		const std::string line = bytes.substr(start, end - start);
		const size_t dash = line.find('-');
		const bool whole = line.size() > 1 && line[0] == 'L' && dash != std::string::npos &&
			line == text(std::atoi(line.c_str() + 1));
		EXPECT_TRUE(whole) << "a cut or merged line of " << line.size() << " bytes: " << line.substr(0, 16);
		EXPECT_TRUE(seen.insert(line).second) << "written twice: " << line.substr(0, 16);
	}
	// Lines come again once there is room.
	EXPECT_EQ(seen.count(text(n - 1)), 1u);
}

// Three processes, each with a log of one name, write at once, round after round while other processes keep
// the cores busy: each flushes every few lines, some lines are longer than may wait, and the file is split
// past its size. Every line of every file is one whole text, each text stands once, and each file ends with
// its last line ended. VELK_LONG_LOG_RACES=1 plays many more rounds.
TEST_F(VLogWholeLinesTest, ProcessesWritingOneFileAtOnce)
{
	const int rounds = std::getenv("VELK_LONG_LOG_RACES") != nullptr ? 200 : 8;
	constexpr int kWriters = 3;
	constexpr int kLines = 700;
	std::vector<std::unique_ptr<test::VChildProcess>> load;
	for (unsigned core = 0; core < 2; ++core)
	{
		load.push_back(std::make_unique<test::VChildProcess>("/bin/sh", std::vector<std::string>{"-c", "while :; do :; done"}));
		ASSERT_TRUE(load.back()->Start());
	}
	for (int round = 0; round < rounds && !HasFailure(); ++round)
	{
		SCOPED_TRACE("round " + std::to_string(round));
		fs::remove_all(fRoot);
		fs::create_directory(fRoot);
		// The log's file, already past half its split size (a hole, then a line's end), so that the writers
		// split it during the round.
		Log("t", "\n")->Close();
		fs::resize_file(fRoot + "t_1.txt", VSplitableLogFile::kSplitPosition - 4 * 1024 * 1024);
		std::ofstream(fRoot + "t_1.txt", std::ios::binary | std::ios::in | std::ios::out).seekp(-1, std::ios::end) << '\n';
		// The writers start together once the pipe is closed.
		int go[2];
		ASSERT_EQ(pipe(go), 0);
		std::vector<pid_t> children;
		for (int tag = 1; tag <= kWriters; ++tag)
		{
			const pid_t child = fork();
			if (child == 0)
			{
				close(go[1]);
				char byte;
				while (read(go[0], &byte, 1) > 0)
				{
				}
				VSplitableLogFile log(Folder().Get(), VString("t"), 1, false);
				log.SetLineSeparator(VString("\n"));
				if (!log.Open(false))
					_exit(2);
				for (int n = 0; n < kLines; ++n)
				{
					const std::string text = Text(tag, n);
					log.AppendString(text.c_str());
					if (n % 7 == 0)
						log.Flush();
				}
				log.Close();
				_exit(log.GetWriteError() == 0 ? 0 : 3);
			}
			ASSERT_GT(child, 0);
			children.push_back(child);
		}
		close(go[0]);
		close(go[1]);
		for (pid_t child : children)
		{
			int status = 0;
			ASSERT_EQ(waitpid(child, &status, 0), child);
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		}
		std::set<std::string> texts;
		for (int tag = 1; tag <= kWriters; ++tag)
			for (int n = 0; n < kLines; ++n)
				texts.insert(Text(tag, n));
		std::vector<std::string> broken;
		size_t found = 0;
		for (const auto& [name, bytes] : Files())
		{
			EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n') << name << " does not end with its last line ended";
			for (size_t at = 0; at < bytes.size();)
			{
				const size_t end = std::min(bytes.find('\n', at), bytes.size());
				const std::string line = bytes.substr(at, end - at);
				// The hole made before the round stands alone on the first line.
				const bool hole = name == "t_1.txt" && at == 0 && line.find_first_not_of('\0') == std::string::npos;
				if (!hole && texts.erase(line) == 1)
					++found;
				else if (!hole)
					broken.push_back(name + ": " + line.substr(0, 40) + "... (" + std::to_string(line.size()) + " bytes)");
				at = end + 1;
			}
		}
		EXPECT_TRUE(broken.empty()) << broken.size() << " lines not one whole text, the first: " << broken.front();
		EXPECT_TRUE(texts.empty()) << texts.size() << " texts not found whole, the first: " << texts.begin()->substr(0, 40);
		EXPECT_EQ(found, size_t(kWriters * kLines));
	}
}

}  // namespace
}  // namespace velk
