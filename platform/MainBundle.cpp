/*
 * Finds the bundle folder around the running executable and the string values of its
 * Contents/Info.plist, caching both in one process-wide state behind a mutex. Each public getter
 * locks that state and calls LoadRealBundle, which on its first call resolves /proc/self/exe,
 * derives the bundle path by text alone and parses the dictionary with libplist; later calls reuse
 * that result. The test hooks share the same state: key overrides are consulted first, then a test
 * bundle's strings when a test path is set, else the real ones.
 */
#include "platform/MainBundle.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace plat {

namespace {

constexpr char kBundleExecutableFolder[] = "/Contents/MacOS/";
constexpr char kInfoDictionaryRelativePath[] = "/Contents/Info.plist";

// An information dictionary is a few kilobytes; anything past this is not one.
constexpr size_t kMaxPropertyListBytes = 64 * 1024 * 1024;

// Every field is touched only with fMutex held; fPath and fStrings are meaningful once fLoaded is
// set, and an override of nullopt hides its key.
struct MainBundleState
{
	std::mutex fMutex;
	bool fLoaded = false;
	std::string fPath;
	InfoStrings fStrings;
	std::optional<std::string> fTestPath;
	InfoStrings fTestStrings;
	std::map<std::string, std::optional<std::string>> fOverrides;
};

// Never destroyed: static destructors of other translation units may still ask for bundle values at exit.
MainBundleState& GetState()
{
	alignas(MainBundleState) static unsigned char storage[sizeof(MainBundleState)];
	// A function-local static is initialized once even under concurrent first calls, and building
	// it by placement new registers no destructor.
	static MainBundleState* state = new (storage) MainBundleState();
	return *state;
}

// The path, else "" with error set to the errno of the reading.
std::string ReadExecutablePath(int& error)
{
	// readlink neither terminates the text nor reports truncation, so a result that fills the
	// buffer may be cut: the size doubles from 256 until the text fits, giving up with
	// ENAMETOOLONG once a 1 MiB buffer is still full.
	std::vector<char> buffer(256);
	for (;;)
	{
		ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
		if (length < 0)
		{
			error = errno;
			return std::string();
		}
		if (size_t(length) < buffer.size())
		{
			error = 0;
			return std::string(buffer.data(), size_t(length));
		}
		if (buffer.size() >= 1024 * 1024)
		{
			error = ENAMETOOLONG;
			return std::string();
		}
		buffer.resize(buffer.size() * 2);
	}
}

std::string ReadExecutablePath()
{
	int error = 0;
	return ReadExecutablePath(error);
}

bool ReadWholeFile(const std::string& path, std::string& contents)
{
	contents.clear();
	// Opened without blocking and read only when a regular file: a pipe named Info.plist must not hold
	// whoever asks.
	const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (descriptor < 0)
		return false;
	struct stat status;
	FILE* file = nullptr;
	if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || (file = ::fdopen(descriptor, "rb")) == nullptr)
	{
		::close(descriptor);
		return false;
	}
	char chunk[16384];
	bool ok = true;
	for (;;)
	{
		size_t count = std::fread(chunk, 1, sizeof(chunk), file);
		contents.append(chunk, count);
		// Checked after each append, so at most one chunk past the limit is held; the limit also
		// keeps the size within the uint32_t given to plist_from_memory.
		if (contents.size() > kMaxPropertyListBytes)
		{
			ok = false;
			break;
		}
		// A short read means end of file or an error, and ferror tells which.
		if (count < sizeof(chunk))
		{
			ok = std::ferror(file) == 0;
			break;
		}
	}
	std::fclose(file);
	return ok;
}

void LoadRealBundle(MainBundleState& state)
{
	if (state.fLoaded)
		return;
	// Set before the lookup so that a missing bundle or unreadable dictionary is not retried on
	// every call.
	state.fLoaded = true;
	state.fPath = FindBundlePathForExecutable(ReadExecutablePath());
	if (!state.fPath.empty())
		ReadInfoDictionaryStrings(state.fPath + kInfoDictionaryRelativePath, state.fStrings);
}

}  // namespace

std::string FindBundlePathForExecutable(const std::string& executablePath)
{
	size_t nameStart = executablePath.rfind('/');
	if (nameStart == std::string::npos || nameStart + 1 == executablePath.size())
		return std::string();
	constexpr size_t folderLength = sizeof(kBundleExecutableFolder) - 1;
	size_t folderEnd = nameStart + 1;
	// For /opt/Foo.app/Contents/MacOS/foo the 16 characters ending just past the last slash equal
	// the folder marker and the bundle is /opt/Foo.app; /Contents/MacOS/foo leaves an empty
	// prefix, hence "/".
	if (folderEnd < folderLength || executablePath.compare(folderEnd - folderLength, folderLength, kBundleExecutableFolder) != 0)
		return std::string();
	std::string bundle = executablePath.substr(0, folderEnd - folderLength);
	return bundle.empty() ? std::string("/") : bundle;
}

bool ReadInfoDictionaryStrings(const std::string& plistPath, InfoStrings& strings)
{
	strings.clear();
	std::string contents;
	if (!ReadWholeFile(plistPath, contents) || contents.empty())
		return false;

	plist_t root = nullptr;
	plist_from_memory(contents.data(), uint32_t(contents.size()), &root);
	if (root == nullptr)
		return false;
	bool isDictionary = plist_get_node_type(root) == PLIST_DICT;
	if (isDictionary)
	{
		plist_dict_iter iterator = nullptr;
		plist_dict_new_iter(root, &iterator);
		for (;;)
		{
			char* key = nullptr;
			plist_t item = nullptr;
			// The iterator ends with a null item; any key produced alongside it is still freed.
			plist_dict_next_item(root, iterator, &key, &item);
			if (item == nullptr)
			{
				std::free(key);
				break;
			}
			if (key != nullptr && plist_get_node_type(item) == PLIST_STRING)
			{
				char* text = nullptr;
				plist_get_string_val(item, &text);
				if (text != nullptr)
					strings[key] = text;
				std::free(text);
			}
			std::free(key);
		}
		std::free(iterator);
	}
	plist_free(root);
	// A root of another kind answers false with strings left empty.
	return isDictionary;
}

std::string GetMainBundlePath()
{
	MainBundleState& state = GetState();
	std::lock_guard<std::mutex> lock(state.fMutex);
	if (state.fTestPath)
		return *state.fTestPath;
	LoadRealBundle(state);
	return state.fPath;
}

std::string GetMainExecutablePath()
{
	return ReadExecutablePath();
}

int GetMainExecutablePathError()
{
	int error = 0;
	ReadExecutablePath(error);
	return error;
}

bool GetMainBundleInfoString(const std::string& key, std::string& value)
{
	MainBundleState& state = GetState();
	std::lock_guard<std::mutex> lock(state.fMutex);
	// An override beats every file, and a nullopt one reports the key absent even when the
	// dictionary has it.
	auto overridden = state.fOverrides.find(key);
	if (overridden != state.fOverrides.end())
	{
		if (!overridden->second)
			return false;
		value = *overridden->second;
		return true;
	}
	// With a test path set, the real bundle is never loaded here.
	const InfoStrings* strings = &state.fTestStrings;
	if (!state.fTestPath)
	{
		LoadRealBundle(state);
		strings = &state.fStrings;
	}
	auto found = strings->find(key);
	if (found == strings->end())
		return false;
	value = found->second;
	return true;
}

#ifdef VELK_TEST_HOOKS
void SetMainBundleInfoStringForTesting(const std::string& key, const std::optional<std::string>& value)
{
	MainBundleState& state = GetState();
	std::lock_guard<std::mutex> lock(state.fMutex);
	state.fOverrides[key] = value;
}

void SetMainBundlePathForTesting(const std::optional<std::string>& bundlePath)
{
	MainBundleState& state = GetState();
	std::lock_guard<std::mutex> lock(state.fMutex);
	state.fTestPath = bundlePath;
	// Cleared first so that an unreadable test dictionary leaves no strings from an earlier one.
	state.fTestStrings.clear();
	if (bundlePath)
		ReadInfoDictionaryStrings(*bundlePath + kInfoDictionaryRelativePath, state.fTestStrings);
}

void ClearMainBundleOverridesForTesting()
{
	MainBundleState& state = GetState();
	std::lock_guard<std::mutex> lock(state.fMutex);
	state.fOverrides.clear();
	state.fTestPath.reset();
	state.fTestStrings.clear();
}

bool WriteInfoDictionaryStringsForTesting(const std::string& plistPath, const InfoStrings& strings, bool binary)
{
	plist_t root = plist_new_dict();
	for (const auto& [key, value] : strings)
		plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
	char* data = nullptr;
	uint32_t length = 0;
	if (binary)
		plist_to_bin(root, &data, &length);
	else
		plist_to_xml(root, &data, &length);
	plist_free(root);
	if (data == nullptr)
		return false;

	bool ok = false;
	FILE* file = std::fopen(plistPath.c_str(), "wb");
	if (file != nullptr)
	{
		ok = std::fwrite(data, 1, length, file) == length;
		// The fclose result counts too, since buffered bytes are flushed there.
		ok = (std::fclose(file) == 0) && ok;
	}
	if (binary)
		plist_to_bin_free(data);
	else
		plist_to_xml_free(data);
	return ok;
}
#endif

}  // namespace plat
