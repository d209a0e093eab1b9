// What another user who may write a folder does to the entries in it, for the tests that play that user
// against the updater (run as that user, through setpriv). Each command answers 0 when it did its move, 1
// when the system refused it, 2 for a command it does not know:
//   exchange <folder> <first> <second>          the two entries change places in one step
//   loop <folder> <first> <second> <ms>         the same, again and again for that long (counts on stdout)
//   plant <link|fifo|file> <folder> <target> <name>...
//                                               a link to target, a FIFO or a file of its own at each name
//                                               where nothing stands
//   hold <folder> <ready> <release>             an exclusive lock (flock) on every entry below folder it
//                                               can open, held until the file release is gone; ready is
//                                               made once they are all taken
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long NowMilliseconds()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int Exchange(const char* folder, const char* first, const char* second)
{
	const int at = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
	const int result = at >= 0 && renameat2(at, first, at, second, RENAME_EXCHANGE) == 0 ? 0 : 1;
	if (at >= 0)
		close(at);
	return result;
}

int Loop(const char* folder, const char* first, const char* second, long milliseconds)
{
	const int at = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (at < 0)
		return 1;
	long exchanges = 0;
	for (const long end = NowMilliseconds() + milliseconds; NowMilliseconds() < end;)
		exchanges += renameat2(at, first, at, second, RENAME_EXCHANGE) == 0 ? 1 : 0;
	close(at);
	printf("%ld\n", exchanges);
	return exchanges > 0 ? 0 : 1;
}

int Plant(const std::string& kind, const char* folder, const char* target, const std::vector<const char*>& names)
{
	const int at = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (at < 0)
		return 1;
	int planted = 0;
	for (const char* name : names)
	{
		bool made = false;
		if (kind == "link")
			made = symlinkat(target, at, name) == 0;
		else if (kind == "fifo")
			made = mkfifoat(at, name, 0666) == 0;
		else
		{
			const int file = openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
			made = file >= 0 && write(file, "theirs", 6) == 6;
			if (file >= 0)
				close(file);
		}
		planted += made ? 1 : 0;
	}
	close(at);
	return planted > 0 ? 0 : 1;
}

// Opens and locks every entry below the folder open at folder that this user may open, keeping each
// descriptor in held.
void LockAll(int folder, std::vector<int>& held)
{
	DIR* listing = fdopendir(dup(folder));
	if (listing == nullptr)
		return;
	std::vector<std::string> names;
	while (const dirent* entry = readdir(listing))
	{
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
			names.emplace_back(entry->d_name);
	}
	closedir(listing);
	for (const std::string& name : names)
	{
		// Never a FIFO's open that would wait for a writer.
		const int entry = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (entry < 0)
			continue;
		if (flock(entry, LOCK_EX | LOCK_NB) != 0 && flock(entry, LOCK_SH | LOCK_NB) != 0)
		{
			close(entry);
			continue;
		}
		held.push_back(entry);
		struct stat status;
		if (fstat(entry, &status) == 0 && S_ISDIR(status.st_mode))
			LockAll(entry, held);
	}
}

int Hold(const char* folder, const char* ready, const char* release)
{
	const int top = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (top < 0)
		return 1;
	std::vector<int> held;
	LockAll(top, held);
	const int marker = open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (marker >= 0)
		close(marker);
	for (const long end = NowMilliseconds() + 120000; access(release, F_OK) == 0 && NowMilliseconds() < end;)
		usleep(10000);
	for (int entry : held)
		close(entry);
	close(top);
	return held.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
	const std::string command = argc > 1 ? argv[1] : "";
	if (command == "exchange" && argc == 5)
		return Exchange(argv[2], argv[3], argv[4]);
	if (command == "loop" && argc == 6)
		return Loop(argv[2], argv[3], argv[4], std::atol(argv[5]));
	if (command == "plant" && argc >= 6)
		return Plant(argv[2], argv[3], argv[4], std::vector<const char*>(argv + 5, argv + argc));
	if (command == "hold" && argc == 5)
		return Hold(argv[2], argv[3], argv[4]);
	return 2;
}
