#include "common/VNeighbourMoves.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

namespace velk::test {

namespace {

// Becomes user with group and the shared group beside it; false when refused.
bool BecomeUser(uid_t user, gid_t group)
{
	const gid_t groups[] = {group, kSharedGroup};
	return setgroups(2, groups) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

// Requests travel in one packet: the operation, the number of arguments, then each argument as its
// length (4 bytes) and its bytes. Answers: the errno (4 bytes), then what was read.
constexpr size_t kPacket = VNeighbour::kMaxRead + 8192;

// The neighbour's side, in a fork of a process that may have threads: system calls and fixed buffers only.
struct Request
{
	char fOperation = 0;
	int fCount = 0;
	char fArguments[4][PATH_MAX + 1];
	size_t fLengths[4];
};

bool Parse(const char* packet, size_t size, Request& request)
{
	if (size < 2)
		return false;
	request.fOperation = packet[0];
	request.fCount = static_cast<unsigned char>(packet[1]);
	if (request.fCount > 4)
		return false;
	size_t at = 2;
	for (int i = 0; i < request.fCount; ++i)
	{
		uint32_t length = 0;
		if (at + 4 > size)
			return false;
		std::memcpy(&length, packet + at, 4);
		at += 4;
		if (length > PATH_MAX || at + length > size)
			return false;
		std::memcpy(request.fArguments[i], packet + at, length);
		request.fArguments[i][length] = '\0';
		request.fLengths[i] = length;
		at += length;
	}
	return true;
}

// The test support links into programs that see only what the library exports: no platform call here.
int WriteAll(int descriptor, const char* bytes, size_t size)
{
	for (; size > 0;)
	{
		const ssize_t written = write(descriptor, bytes, size);
		if (written < 0 && errno == EINTR)
			continue;
		if (written < 0)
			return errno;
		bytes += written;
		size -= size_t(written);
	}
	return 0;
}

// Plays one request; read receives what a read brought.
int Serve(const Request& request, int* locks, int& lockCount, char* read, size_t& readSize)
{
	const char* first = request.fArguments[0];
	const char* second = request.fArguments[1];
	readSize = 0;
	switch (request.fOperation)
	{
	case 'l':
		return symlink(second, first) == 0 ? 0 : errno;
	case 'p':
		return mkfifo(first, 0666) == 0 ? 0 : errno;
	case 'f':
	{
		const mode_t mode = mode_t(std::strtoul(request.fArguments[2], nullptr, 8));
		const int made = open(first, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
		if (made < 0)
			return errno;
		const int error = WriteAll(made, second, request.fLengths[1]);
		close(made);
		return error;
	}
	case 'm':
		return lsetxattr(first, second, request.fArguments[2], request.fLengths[2], 0) == 0 ? 0 : errno;
	case 'x':
		return renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) == 0 ? 0 : errno;
	case 'r':
		return rename(first, second) == 0 ? 0 : errno;
	case 'k':
	{
		if (lockCount == 64)
			return EMFILE;
		const int held = open(first, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (held < 0)
			return errno;
		if (flock(held, second[0] == 'x' ? LOCK_EX | LOCK_NB : LOCK_SH | LOCK_NB) != 0)
		{
			const int error = errno;
			close(held);
			return error;
		}
		locks[lockCount++] = held;
		return 0;
	}
	case 'g':
		while (lockCount > 0)
			close(locks[--lockCount]);
		return 0;
	case 'd':
	{
		const int file = open(first, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (file < 0)
			return errno;
		int error = 0;
		while (readSize < VNeighbour::kMaxRead)
		{
			const ssize_t count = ::read(file, read + readSize, VNeighbour::kMaxRead - readSize);
			if (count < 0 && errno == EINTR)
				continue;
			if (count < 0)
				error = errno;
			if (count <= 0)
				break;
			readSize += size_t(count);
		}
		close(file);
		return error;
	}
	default:
		return EINVAL;
	}
}

[[noreturn]] void RunNeighbour(int socket)
{
	umask(0);
	if (!BecomeUser(kNeighbourUser, kNeighbourGroup))
		_exit(1);
	// Ends with the test that started it, even killed.
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	static char packet[kPacket];
	static char answer[kPacket];
	static Request request;
	int locks[64];
	int lockCount = 0;
	const char ready = 'r';
	if (send(socket, &ready, 1, 0) != 1)
		_exit(1);
	for (;;)
	{
		const ssize_t size = recv(socket, packet, sizeof(packet), 0);
		if (size < 0 && errno == EINTR)
			continue;
		if (size <= 0)
			_exit(0);
		size_t readSize = 0;
		int32_t error = Parse(packet, size_t(size), request) ? Serve(request, locks, lockCount, answer + 4, readSize) : EINVAL;
		std::memcpy(answer, &error, 4);
		if (send(socket, answer, 4 + readSize, 0) < 0)
			_exit(1);
	}
}

}  // namespace

bool MakeSharedFolder(const std::string& path, ESharedFolder kind)
{
	if (mkdir(path.c_str(), 0700) != 0)
		return false;
	const gid_t group = kind == ESharedFolder::kSharedGroup ? kSharedGroup : 0;
	return chown(path.c_str(), 0, group) == 0 && chmod(path.c_str(), kind == ESharedFolder::kSticky ? 01777 : 0775) == 0;
}

int RunAs(const VRunnerInfo& runner, const std::function<int()>& work, int milliseconds)
{
	const pid_t child = fork();
	if (child < 0)
		return -1;
	if (child == 0)
	{
		if (!BecomeUser(runner.fUser, runner.fGroup))
			_exit(255);
		_exit(work() & 0xFF);
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
	int status = 0;
	for (;;)
	{
		const pid_t ended = waitpid(child, &status, WNOHANG);
		if (ended == child)
			break;
		if (ended < 0 && errno != EINTR)
			return -1;
		if (std::chrono::steady_clock::now() > deadline)
		{
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			return -1;
		}
		usleep(2000);
	}
	if (!WIFEXITED(status))
		return -2;
	return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

VNeighbour::VNeighbour()
{
	int sockets[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
		return;
	fPid = fork();
	if (fPid == 0)
	{
		close(sockets[0]);
		RunNeighbour(sockets[1]);
	}
	close(sockets[1]);
	char ready = 0;
	pollfd wait = {sockets[0], POLLIN, 0};
	if (fPid < 0 || poll(&wait, 1, 10000) != 1 || recv(sockets[0], &ready, 1, 0) != 1 || ready != 'r')
	{
		close(sockets[0]);
		return;
	}
	fSocket = sockets[0];
}

VNeighbour::~VNeighbour()
{
	if (fSocket >= 0)
		close(fSocket);
	if (fPid > 0)
	{
		kill(fPid, SIGKILL);
		waitpid(fPid, nullptr, 0);
	}
}

int VNeighbour::_Ask(char operation, const std::vector<std::string>& arguments, std::string* reply) const
{
	if (fSocket < 0)
		return ESRCH;
	std::string packet(1, operation);
	packet += char(arguments.size());
	for (const std::string& argument : arguments)
	{
		const uint32_t length = uint32_t(argument.size());
		packet.append(reinterpret_cast<const char*>(&length), 4);
		packet += argument;
	}
	if (send(fSocket, packet.data(), packet.size(), 0) != ssize_t(packet.size()))
		return errno;
	std::string answer(kPacket, '\0');
	pollfd wait = {fSocket, POLLIN, 0};
	if (poll(&wait, 1, 30000) != 1)
		return ETIMEDOUT;
	const ssize_t size = recv(fSocket, answer.data(), answer.size(), 0);
	if (size < 4)
		return EPROTO;
	int32_t error = 0;
	std::memcpy(&error, answer.data(), 4);
	if (reply != nullptr)
		reply->assign(answer.data() + 4, size_t(size) - 4);
	return error;
}

int VNeighbour::PlantLink(const std::string& path, const std::string& target) const
{
	return _Ask('l', {path, target});
}

int VNeighbour::PlantFifo(const std::string& path) const
{
	return _Ask('p', {path});
}

int VNeighbour::PlantFile(const std::string& path, const std::string& bytes, mode_t mode) const
{
	char octal[16];
	std::snprintf(octal, sizeof(octal), "%o", unsigned(mode));
	return _Ask('f', {path, bytes, octal});
}

int VNeighbour::SetMark(const std::string& path, const std::string& name, const std::string& value) const
{
	return _Ask('m', {path, name, value});
}

int VNeighbour::Exchange(const std::string& first, const std::string& second) const
{
	return _Ask('x', {first, second});
}

int VNeighbour::Rename(const std::string& from, const std::string& to) const
{
	return _Ask('r', {from, to});
}

int VNeighbour::HoldLock(const std::string& path, bool exclusive) const
{
	return _Ask('k', {path, exclusive ? "x" : "s"});
}

int VNeighbour::LetGo() const
{
	return _Ask('g', {});
}

int VNeighbour::Read(const std::string& path, std::string& bytes) const
{
	bytes.clear();
	return _Ask('d', {path}, &bytes);
}

int VNeighbour::Play(ENeighbourMove move, const std::string& entry, const std::string& victim) const
{
	switch (move)
	{
	case ENeighbourMove::kPlantLink:
		return PlantLink(entry, victim);
	case ENeighbourMove::kPlantFifo:
		return PlantFifo(entry);
	case ENeighbourMove::kPlantFile:
		return PlantFile(entry, "the neighbour's own\n");
	case ENeighbourMove::kExchange:
		return Exchange(entry, victim);
	case ENeighbourMove::kRename:
	{
		if (int error = Rename(entry, entry + ".moved"))
			return error;
		return Rename(victim, entry);
	}
	case ENeighbourMove::kHoldLock:
		return HoldLock(entry);
	case ENeighbourMove::kPlantForged:
		break;
	}
	return ENOTSUP;
}

VEntryState StateOf(const std::string& path)
{
	VEntryState state;
	struct stat status;
	if (lstat(path.c_str(), &status) != 0)
		return state;
	state.fExists = true;
	state.fMode = status.st_mode;
	state.fOwner = status.st_uid;
	state.fGroup = status.st_gid;
	state.fLinks = S_ISDIR(status.st_mode) ? 0 : status.st_nlink;  // a folder's count moves with its contents
	if (S_ISLNK(status.st_mode))
	{
		char text[PATH_MAX];
		const ssize_t length = readlink(path.c_str(), text, sizeof(text));
		if (length > 0)
			state.fContent.assign(text, size_t(length));
	}
	else if (S_ISREG(status.st_mode))
	{
		const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		char chunk[65536];
		ssize_t count = 0;
		while (file >= 0 && ((count = read(file, chunk, sizeof(chunk))) > 0 || (count < 0 && errno == EINTR)))
		{
			if (count > 0)
				state.fContent.append(chunk, size_t(count));
		}
		if (file >= 0)
			close(file);
	}
	return state;
}

std::map<std::string, VEntryState> StatesBelow(const std::string& folder)
{
	std::map<std::string, VEntryState> states;
	std::vector<std::string> pending = {""};
	while (!pending.empty())
	{
		const std::string relative = pending.back();
		pending.pop_back();
		DIR* listing = opendir((folder + "/" + relative).c_str());
		if (listing == nullptr)
			continue;
		while (const dirent* entry = readdir(listing))
		{
			if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
				continue;
			const std::string name = relative.empty() ? entry->d_name : relative + "/" + entry->d_name;
			const VEntryState state = StateOf(folder + "/" + name);
			if (S_ISDIR(state.fMode))
				pending.push_back(name);
			states.emplace(name, state);
		}
		closedir(listing);
	}
	return states;
}

}  // namespace velk::test
