/*
 * Secure random bytes come from getrandom, which is called again after interrupted or short reads,
 * and from /dev/urandom when the kernel lacks the call; any other failure aborts the process. Hex
 * names and version-4 UUIDs are built on those bytes, while NextPseudoRandom draws from random()
 * instead.
 */
#include "platform/Random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

void FillFromDevice(unsigned char* bytes, size_t count)
{
	int device = -1;
	do
		device = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	while (device < 0 && errno == EINTR);
	if (device < 0)
		std::abort();
	while (count > 0)
	{
		ssize_t got = ::read(device, bytes, count);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			std::abort();
		bytes += got;
		count -= size_t(got);
	}
	::close(device);
}

}  // namespace

std::string SecureRandomHex(size_t digits)
{
	// One byte gives two digits, so 5 digits take 3 bytes, whose 6 digits are cut to 5 below.
	std::string bytes((digits + 1) / 2, '\0');
	FillSecureRandom(bytes.data(), bytes.size());
	static const char kDigits[] = "0123456789abcdef";
	std::string text;
	for (unsigned char byte : bytes)
	{
		text += kDigits[byte >> 4];
		text += kDigits[byte & 15];
	}
	text.resize(digits);
	return text;
}

bool IsRandomName(const char* name, const char* prefix, size_t digits)
{
	const size_t length = std::strlen(prefix);
	if (std::strncmp(name, prefix, length) != 0 || std::strlen(name) != length + digits)
		return false;
	for (const char* digit = name + length; *digit != '\0'; ++digit)
	{
		if (!((*digit >= '0' && *digit <= '9') || (*digit >= 'a' && *digit <= 'f')))
			return false;
	}
	return true;
}

void FillSecureRandom(void* buffer, size_t count)
{
	unsigned char* bytes = static_cast<unsigned char*>(buffer);
	while (count > 0)
	{
		ssize_t got = ::getrandom(bytes, count, 0);
		if (got < 0)
		{
			if (errno == EINTR)
				continue;
			// Only the bytes not yet filled are read from the device.
			if (errno == ENOSYS)
			{
				FillFromDevice(bytes, count);
				return;
			}
			std::abort();
		}
		bytes += got;
		count -= size_t(got);
	}
}

void FillRandomUUID(uint8_t* bytes)
{
	FillSecureRandom(bytes, 16);
	// Overwrites the top nibble of byte 6 with 4 and the top two bits of byte 8 with 10.
	bytes[6] = uint8_t(0x40 | (bytes[6] & 0x0F));
	bytes[8] = uint8_t(0x80 | (bytes[8] & 0x3F));
}

int32_t NextPseudoRandom()
{
	return int32_t(::random());
}

}  // namespace plat
