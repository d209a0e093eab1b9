// Trees far deeper than any path the system takes: made, compared and removed level by level, since no
// ordinary tool reaches their bottom. Header only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FolderWalk.h"
#include "platform/StDescriptor.h"

namespace velk::test {

// Every this many levels a level holds a file, a link and a folder of its own besides the way down.
inline constexpr int kFurnishedEvery = 2500;
// Every this many levels a level holds an empty folder besides the way down.
inline constexpr int kSideEvery = 40;

inline bool WriteAt(int folder, const char* name, const std::string& bytes)
{
	const int file = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
	if (file < 0)
		return false;
	const bool written = write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size());
	close(file);
	return written;
}

// A chain of folders "d" depth levels deep below root; every few levels have an empty folder "e" beside "d"
// too, so that the walk keeps far more folders still to enter on its way down than it holds open.
inline bool MakeDeepTree(const std::string& root, int depth)
{
	int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (int level = 0; folder >= 0 && level < depth; ++level)
	{
		bool made = mkdirat(folder, "d", 0755) == 0 && (level % kSideEvery != 0 || mkdirat(folder, "e", 0700) == 0);
		if (made && level % kFurnishedEvery == 0)
			made = WriteAt(folder, "f", "level " + std::to_string(level)) && symlinkat("f", folder, "l") == 0;
		const int next = made ? openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
		close(folder);
		folder = next;
	}
	if (folder < 0)
		return false;
	const bool written = WriteAt(folder, "bottom", "the bottom");
	close(folder);
	return written;
}

inline std::string DescribeAt(int folder, const std::string& name, bool folderModes)
{
	struct stat status;
	if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
		return name + " missing";
	std::string text = name + " " + std::to_string(S_ISDIR(status.st_mode) && !folderModes ? S_IFDIR : status.st_mode);
	if (S_ISLNK(status.st_mode))
	{
		char link[256];
		const ssize_t length = readlinkat(folder, name.c_str(), link, sizeof(link));
		text += " -> " + std::string(link, size_t(std::max<ssize_t>(length, 0)));
	}
	else if (S_ISREG(status.st_mode))
	{
		const int file = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
		char bytes[256];
		const ssize_t length = file >= 0 ? read(file, bytes, sizeof(bytes)) : -1;
		if (file >= 0)
			close(file);
		text += " = " + std::string(bytes, size_t(std::max<ssize_t>(length, 0)));
	}
	return text;
}

// The entries of every level, compared level by level (folders' modes only when folderModes: a copy made
// item by item makes its folders anew); empty when both trees are equal, else the first difference.
inline std::string CompareDeepTrees(const std::string& left, const std::string& right, bool folderModes = true)
{
	plat::StDescriptor a(open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	plat::StDescriptor b(open(right.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	for (int level = 0;; ++level)
	{
		if (a.Get() < 0 || b.Get() < 0)
			return "level " + std::to_string(level) + " cannot be opened";
		std::vector<plat::FolderEntry> leftEntries;
		std::vector<plat::FolderEntry> rightEntries;
		plat::ListFolder(a.Get(), leftEntries);
		plat::ListFolder(b.Get(), rightEntries);
		std::vector<std::string> leftText;
		std::vector<std::string> rightText;
		for (const plat::FolderEntry& entry : leftEntries)
			leftText.push_back(DescribeAt(a.Get(), entry.name, folderModes));
		for (const plat::FolderEntry& entry : rightEntries)
			rightText.push_back(DescribeAt(b.Get(), entry.name, folderModes));
		std::sort(leftText.begin(), leftText.end());
		std::sort(rightText.begin(), rightText.end());
		if (leftText != rightText)
			return "level " + std::to_string(level) + " differs";
		if (std::find_if(leftEntries.begin(), leftEntries.end(), [](const plat::FolderEntry& entry) { return entry.name == "d"; }) == leftEntries.end())
			return std::string();
		plat::StDescriptor nextA(openat(a.Get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		plat::StDescriptor nextB(openat(b.Get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
		std::swap(a.Out(), nextA.Out());
		std::swap(b.Out(), nextB.Out());
	}
}

// Removes a deep tree from the top down: the level below the first is moved up in its place each time, so
// that no path grows long.
inline void RemoveDeepTree(const std::string& root)
{
	namespace fs = std::filesystem;
	std::error_code ignored;
	const std::string first = root + "/d";
	const std::string next = root + "/.next";
	while (fs::is_directory(fs::symlink_status(first)))
	{
		const bool deeper = rename((first + "/d").c_str(), next.c_str()) == 0;
		fs::remove_all(first, ignored);
		if (!deeper || rename(next.c_str(), first.c_str()) != 0)
			break;
	}
	fs::remove_all(root, ignored);
}

}  // namespace velk::test
