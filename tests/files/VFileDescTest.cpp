// Open files: what each operation moves and which file error, with which parameters, it leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/VTemporaryFolderTest.h"
#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "kernel/strings/VString.h"
#include "runtime/StErrorContextInstaller.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"

namespace velk {
namespace {

// Each test gets the fixture's temporary folder fRoot and its Write and Read helpers; Open
// rewrites data.bin on every call, so each row and test starts from the same 100 bytes.
class VFileDescTest : public test::VTemporaryFolderTest
{
protected:
	// An open file of 100 bytes "0123456789" repeated, read-only or read-write.
	VFileDesc* Open(bool writable)
	{
		const std::string path = fRoot + "data.bin";
		std::string content;
		// Ten copies of ten digits: byte i holds the digit i % 10, so the size is 100 and position
		// 40 reads "0123".
		for (int i = 0; i < 10; ++i)
			content += "0123456789";
		Write("data.bin", content);
		// fFile outlives every descriptor; the last test checks its count is back to 1 after the
		// descriptor made from fFile.Get() is deleted.
		fFile = VRefPtr<VFile>(new VFile(VString(path.c_str()), FPS_POSIX), true);
		// The access mode follows the writable flag, as the FA_ flag passed below does, so
		// read-only rows hit a descriptor that cannot write.
		const int descriptor = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
		// EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
		// void; a failed open is recorded, and -1 is still handed on.
		EXPECT_GE(descriptor, 0);
		// The caller owns the result and must delete it.
		return new VFileDesc(fFile.Get(), descriptor, writable ? FA_READ_WRITE : FA_READ);
	}

	VRefPtr<VFile> fFile;
};

// Answers nullopt both when nothing was pushed and when the error lacks the name, so a row's
// nullopt means the parameter is absent.
std::optional<int64> Parameter(const VErrorBase* error, const char* name)
{
	int64 value = 0;
	if (error == nullptr || !error->GetLong8(VString(name), value))
		return std::nullopt;
	return value;
}

TEST_F(VFileDescTest, EachOperationLeavesItsErrorWithItsParameters)
{
	constexpr VError kEndOfData = VE_STREAM_EOF;
	const VError badDescriptor = MakeVError(kVELK_SIGNATURE, 216);
	// pushed says whether the error context holds an error afterwards; count, offset and size are
	// the parameters that error must carry.
	struct Row
	{
		const char* what;
		bool writable;
		std::function<VError(VFileDesc&, size_t&)> operation;
		VError expected;
		size_t moved;
		bool pushed;
		std::optional<int64> count, offset, size;
	};
	char buffer[32] = {};
	// Worked numbers: reading 10 at offset 95 of 100 bytes moves 5, and the pushed error carries
	// count 10, offset 95 and size 100. The write row sets the position to 40 and writes at 2 past
	// it, so its offset is 42. A relative move of -11 from 10 names the target -1. The INT64_MAX
	// row moves relatively from the largest position. Refused moves leave the position where it
	// was, which those rows read back into moved.
	const Row rows[] = {
		{"a short read at a position pushes the end of data", false,
			[&](VFileDesc& file, size_t& moved) { return file.GetData(buffer, 10, 95, &moved); }, kEndOfData, 5, true, 10, 95, 100},
		{"a short read at the current position only answers it", false,
			[&](VFileDesc& file, size_t& moved) { file.SetPos(95, true); return file.GetDataAtPos(buffer, 10, 0, &moved); }, kEndOfData, 5, false,
			std::nullopt, std::nullopt, std::nullopt},
		{"a whole read is no error", false,
			[&](VFileDesc& file, size_t& moved) { return file.GetData(buffer, 10, 0, &moved); }, VE_OK, 10, false, std::nullopt, std::nullopt,
			std::nullopt},
		{"writing a read-only file wraps the system's refusal", false,
			[&](VFileDesc& file, size_t& moved) { file.SetPos(40, true); return file.PutDataAtPos("abc", 3, 2, &moved); }, badDescriptor, 0, true, 3,
			42, 100},
		{"a size set on a read-only file names the size asked", false,
			[&](VFileDesc& file, size_t& moved) { moved = 0; return file.SetSize(10); }, MakeVError(kVELK_SIGNATURE, 219), 0, true, std::nullopt,
			std::nullopt, 10},
		{"a move before the first byte names the target", false,
			[&](VFileDesc& file, size_t& moved) { moved = 0; file.SetPos(INT64_MAX, true); return file.SetPos(1, false); },
			MakeVError(kVELK_SIGNATURE, 214), 0, true, std::nullopt, std::nullopt, 100},
		// Moved: the position left, which the refusal keeps.
		{"a position before the start is refused", false,
			[&](VFileDesc& file, size_t& moved) { file.SetPos(50, true); const VError e = file.SetPos(-3, true); moved = size_t(file.GetPos()); return e; },
			MakeVError(kVELK_SIGNATURE, 214), 50, true, std::nullopt, -3, 100},
		{"a move back past the start is refused", false,
			[&](VFileDesc& file, size_t& moved) { file.SetPos(10, true); const VError e = file.SetPos(-11, false); moved = size_t(file.GetPos()); return e; },
			MakeVError(kVELK_SIGNATURE, 214), 10, true, std::nullopt, -1, 100},
		{"a move back to the start is no error", false,
			[&](VFileDesc& file, size_t& moved) { file.SetPos(10, true); const VError e = file.SetPos(-10, false); moved = size_t(file.GetPos()); return e; },
			VE_OK, 0, false, std::nullopt, std::nullopt, std::nullopt},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.what);
		// A fresh descriptor per row, so no position set by one row reaches the next.
		VFileDesc* file = Open(row.writable);
		// Installed after Open, so only the operation's own errors are collected.
		StErrorContextInstaller scope(false, true);
		// 99 is a sentinel: an operation that never sets moved shows 99 instead of a plausible
		// count.
		size_t moved = 99;
		EXPECT_EQ(row.operation(*file, moved), row.expected);
		EXPECT_EQ(moved, row.moved);
		const VErrorContext* context = scope.GetContext();
		ASSERT_NE(context, nullptr);
		// Only the last pushed error is checked; an empty context means nothing was pushed.
		const VErrorBase* error = context->IsEmpty() ? nullptr : context->GetErrors().back().Get();
		EXPECT_EQ(error != nullptr, row.pushed);
		if (error != nullptr)
		{
			EXPECT_EQ(error->GetCode(), row.expected);
			EXPECT_EQ(Parameter(error, "count"), row.count);
			EXPECT_EQ(Parameter(error, "offset"), row.offset);
			EXPECT_EQ(Parameter(error, "size"), row.size);
		}
		delete file;
	}
}

TEST_F(VFileDescTest, PositionsMoveOnlyWithTheCurrentPositionForms)
{
	VFileDesc* file = Open(true);
	char buffer[8] = {};
	size_t moved = 0;
	ASSERT_EQ(file->SetPos(50, true), VE_OK);
	ASSERT_EQ(file->SetPos(-10, false), VE_OK);
	// 50 absolute, then -10 relative, gives 40.
	EXPECT_EQ(file->GetPos(), 40);
	EXPECT_EQ(file->GetData(buffer, 4, 0, &moved), VE_OK);
	EXPECT_EQ(file->GetPos(), 40);  // an absolute read leaves the position
	// Byte 40 holds the digit 0, so four bytes read "0123" and the position moves to 44.
	EXPECT_EQ(file->GetDataAtPos(buffer, 4, 0, &moved), VE_OK);
	EXPECT_EQ(std::string(buffer, 4), "0123");
	EXPECT_EQ(file->GetPos(), 44);
	// "zz" lands on bytes 44 and 45, moving the position to 46.
	EXPECT_EQ(file->PutDataAtPos("zz", 2, 0, &moved), VE_OK);
	EXPECT_EQ(file->GetPos(), 46);
	// Cutting at 46 leaves "0123zz" as the last six bytes.
	EXPECT_EQ(file->SetSize(46), VE_OK);
	EXPECT_EQ(file->GetSize(), 46);
	EXPECT_EQ(file->Flush(), VE_OK);
	delete file;
	// Read only after delete, so the descriptor has been flushed and closed.
	EXPECT_EQ(Read("data.bin").substr(40), "0123zz");
	EXPECT_EQ(fFile->GetRefCount(), 1);  // the open file gave its reference back
}

}  // namespace
}  // namespace velk
