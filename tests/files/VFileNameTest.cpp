// Single names given to the file API: every call that takes one refuses a name the system would read as a
// step ("." or ".."), an empty one and one holding the native separator, so that nothing it makes lies
// outside its folder; what it accepts stays inside, and containment and a file system's authorisation agree
// with the folder the system resolves.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/VTemporaryFolderTest.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/VURL.h"
#include "runtime/StErrorContextInstaller.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// What a call made of a name: the POSIX path of its result, none when it refused the name.
using Made = std::optional<std::string>;

std::string Posix(const VFilePath& path)
{
	VString text;
	path.GetPosixPath(text);
	return to_string(text);
}

// A path's place as the system resolves it, textually (no link in these trees).
std::string Resolved(const std::string& posix)
{
	return fs::path(posix).lexically_normal().string();
}

class VFileNameTest : public test::VTemporaryFolderTest
{
protected:
	// "dir/" is the root of the file system "fs" and holds a file "f", a folder "sub" and a folder "dest".
	void SetUp() override
	{
		test::VTemporaryFolderTest::SetUp();
		fs::create_directories(fRoot + "dir/sub");
		fs::create_directories(fRoot + "dir/dest");
		Write("dir/f", "f");
		fFolder.Adopt(new VFolder(VString((fRoot + "dir/").c_str()), FPS_POSIX));
		fFileSystem.Adopt(VFileSystem::Create(VString("fs"), fFolder.Get(), eFSO_WRITABLE, 0, 0));
		fRootFolder.Adopt(fFileSystem->RetainRootFolder());
	}

	VFolder& Sub(const std::string& name) const
	{
		fKeep.push_back(VRefPtr<VFolder>(new VFolder(*fRootFolder, VString(name.c_str()), FPS_POSIX), true));
		return *fKeep.back();
	}

	// A file or folder made with the file system: it must keep it exactly when the system puts it inside.
	Made Confined(const VFilePath& path, VFileSystem* fileSystem) const
	{
		if (!path.IsValid())
			return std::nullopt;
		const std::string posix = Posix(path);
		const bool inside = Resolved(posix).rfind(fRoot + "dir/", 0) == 0;
		EXPECT_EQ(fileSystem != nullptr, inside) << posix;
		EXPECT_EQ(fFileSystem->IsAuthorized(path), inside) << posix;
		return posix;
	}

	// The path of what an operation handed out, which the caller releases.
	template <class T>
	static Made Result(T* made)
	{
		if (made == nullptr)
			return std::nullopt;
		const std::string posix = Posix(made->GetPath());
		made->Release();
		return posix;
	}

	VRefPtr<VFolder> fFolder;
	VRefPtr<VFileSystem> fFileSystem;
	VRefPtr<VFolder> fRootFolder;
	mutable std::vector<VRefPtr<VFolder>> fKeep;
};

TEST_F(VFileNameTest, EveryCallThatTakesANameKeepsItInItsFolder)
{
	const std::string dir = fRoot + "dir/";
	const VFilePath folder(VString(dir.c_str()), FPS_POSIX);
	const VFilePath file(VString((dir + "f").c_str()), FPS_POSIX);
	const auto edited = [](VFilePath path, const std::function<bool(VFilePath&)>& edit) -> Made {
		const VFilePath before(path);
		const bool done = edit(path);
		VString was, now;
		before.GetPath(was);
		path.GetPath(now);
		if (!done || now.EqualToStringRaw(was))
			return std::nullopt;
		return Posix(path);
	};
	const auto onDisk = [](VError result, const Made& posix) -> Made {
		if (result != VE_OK)
			return std::nullopt;
		EXPECT_TRUE(posix.has_value() && fs::exists(fs::symlink_status(*posix)));
		return posix;
	};

	struct Row
	{
		const char* call;
		std::function<Made(const VString&)> make;
		bool raises;  // whether a refusal raises velk 614
		// What each name makes below "dir/": for "..", ".", "a/b", "a:b" and "" in turn; null: refused.
		const char* made[5];
	};
	const std::vector<Row> rows = {
		{"VFilePath::SetName, a file", [&](const VString& n) { return edited(file, [&](VFilePath& p) { return p.SetName(n); }); },
			true, {nullptr, nullptr, "a:b", nullptr, nullptr}},
		{"VFilePath::SetName, a folder", [&](const VString& n) { return edited(VFilePath(folder, VString("sub:"), FPS_SYSTEM), [&](VFilePath& p) { return p.SetName(n); }); },
			true, {nullptr, nullptr, "a:b/", nullptr, nullptr}},
		{"VFilePath::SetFileName", [&](const VString& n) { return edited(file, [&](VFilePath& p) { return p.SetFileName(n); }); },
			true, {nullptr, nullptr, "a:b", nullptr, nullptr}},
		{"VFilePath::SetFolderName", [&](const VString& n) { return edited(VFilePath(folder, VString("sub:"), FPS_SYSTEM), [&](VFilePath& p) { return p.SetFolderName(n); }); },
			true, {nullptr, nullptr, "a:b/", nullptr, nullptr}},
		{"VFilePath::ToSubFolder", [&](const VString& n) { return edited(folder, [&](VFilePath& p) { p.ToSubFolder(n); return true; }); },
			true, {nullptr, nullptr, "a:b/", nullptr, nullptr}},
		{"VFilePath::ToSubFile", [&](const VString& n) { return edited(folder, [&](VFilePath& p) { p.ToSubFile(n); return true; }); },
			true, {nullptr, nullptr, "a:b", nullptr, nullptr}},
		{"VFilePath from a folder and a name", [&](const VString& n) { const VFilePath p(folder, n, FPS_SYSTEM); return p.IsValid() ? Made(Posix(p)) : std::nullopt; },
			true, {nullptr, nullptr, "a:b", "a/b", ""}},
		{"VFile from a folder and a name", [&](const VString& n) { VRefPtr<VFile> f(new VFile(*fRootFolder, n, FPS_SYSTEM), true); return Confined(f->GetPath(), f->GetFileSystem()); },
			true, {nullptr, nullptr, "a:b", "a/b", nullptr}},
		{"VFolder from a folder and a name", [&](const VString& n) { VRefPtr<VFolder> f(new VFolder(*fRootFolder, n, FPS_SYSTEM), true); return Confined(f->GetPath(), f->GetFileSystem()); },
			true, {nullptr, nullptr, "a:b/", "a/b/", ""}},
		{"VFile::Rename", [&](const VString& n) { VFile* out = nullptr; const VError e = File("dir/f")->Rename(n, &out); return onDisk(e, Result(out)); },
			true, {nullptr, nullptr, "a:b", nullptr, nullptr}},
		{"VFolder::Rename", [&](const VString& n) { VFolder* out = nullptr; const VError e = Sub("sub/").Rename(n, &out); return onDisk(e, Result(out)); },
			true, {nullptr, nullptr, "a:b/", nullptr, nullptr}},
		{"VFolder::CopyTo", [&](const VString& n) { VFolder* out = nullptr; const VError e = Sub("sub/").CopyTo(Sub("dest/"), n, &out); return onDisk(e, Result(out)); },
			true, {nullptr, nullptr, "dest/a:b/", nullptr, nullptr}},
		{"VFolder::Move, an empty name keeping its own", [&](const VString& n) { VFolder* out = nullptr; const VError e = Sub("sub/").Move(Sub("dest/"), n, &out); return onDisk(e, Result(out)); },
			true, {nullptr, nullptr, "dest/a:b/", nullptr, "dest/sub/"}},
		{"VURL::HFS_to_POSIX, a relative name", [&](const VString& n) { VString t(n); return VURL::HFS_to_POSIX(t, true) ? Made(dir + to_string(t)) : std::nullopt; },
			false, {nullptr, nullptr, "a:b", "a/b", ""}},
		{"VURL::ToSubFolder", [&](const VString& n) { VURL url(folder); if (!url.ToSubFolder(n)) return Made(); VFilePath p; url.GetFilePath(p); return Made(Posix(p)); },
			false, {nullptr, nullptr, nullptr, "a:b", nullptr}},
	};
	const char* const names[5] = {"..", ".", "a/b", "a:b", ""};
	for (const Row& row : rows)
	{
		for (int i = 0; i < 5; ++i)
		{
			SCOPED_TRACE(testing::Message() << row.call << " with \"" << names[i] << "\"");
			fs::remove_all(dir);
			fs::create_directories(dir + "sub");
			fs::create_directories(dir + "dest");
			Write("dir/f", "f");
			Made made;
			VError raised = VE_OK;
			{
				StErrorContextInstaller scope(false, true);
				made = row.make(VString(names[i]));
				raised = scope.GetLastError();
			}
			if (row.made[i] == nullptr)
			{
				EXPECT_FALSE(made.has_value()) << *made;
				EXPECT_EQ(raised, row.raises ? VE_FILE_BAD_NAME : VE_OK);
			}
			else
			{
				ASSERT_TRUE(made.has_value());
				EXPECT_EQ(*made, dir + row.made[i]);
				EXPECT_EQ(Resolved(*made).rfind(dir, 0), 0u) << *made;
			}
			// Nothing was made beside the folder whatever the call did.
			std::vector<std::string> entries;
			for (const fs::directory_entry& entry : fs::directory_iterator(fRoot))
				entries.push_back(entry.path().filename().string());
			EXPECT_EQ(entries, std::vector<std::string>{"dir"});
		}
	}
}

TEST_F(VFileNameTest, AFileSystemConfinesWhatItsRootNamesAsTheSystemResolvesIt)
{
	const std::string dir = fRoot + "dir/";
	struct Row
	{
		const char* relative;
		FilePathStyle style;
		const char* posix;  // where the system finds the file, below the temporary folder; null: no file
	};
	const Row rows[] = {
		{"..:outside.txt", FPS_SYSTEM, nullptr},
		{"sub:..:..:outside.txt", FPS_SYSTEM, nullptr},
		{".:in.txt", FPS_SYSTEM, nullptr},
		{":outside.txt", FPS_SYSTEM, "outside.txt"},
		{"../outside.txt", FPS_POSIX, "outside.txt"},
		{"sub::in.txt", FPS_SYSTEM, "dir/in.txt"},
		{"sub/../in.txt", FPS_POSIX, "dir/in.txt"},
		{"sub:in.txt", FPS_SYSTEM, "dir/sub/in.txt"},
		{"a/b.txt", FPS_SYSTEM, "dir/a:b.txt"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.relative);
		StErrorContextInstaller scope(false, true);
		VRefPtr<VFile> file(new VFile(*fRootFolder, VString(row.relative), row.style), true);
		VRefPtr<VFile> sandboxed(fRootFolder->RetainRelativeFile(VString(row.relative), row.style), true);
		if (row.posix == nullptr)
		{
			EXPECT_FALSE(file->GetPath().IsValid());
			EXPECT_EQ(scope.GetLastError(), VE_FILE_BAD_NAME);
			EXPECT_EQ(sandboxed.Get(), nullptr);
			EXPECT_NE(file->SetContent("x", 1), VE_OK);
			EXPECT_FALSE(fs::exists(fRoot + "outside.txt"));
			continue;
		}
		const std::string expected = fRoot + row.posix;
		EXPECT_EQ(Posix(file->GetPath()), expected);
		const bool inside = expected.rfind(dir, 0) == 0;
		EXPECT_EQ(file->GetPath().IsChildOf(fRootFolder->GetPath()), inside);
		EXPECT_EQ(fFileSystem->IsAuthorized(file->GetPath()), inside);
		EXPECT_EQ(file->GetFileSystem() != nullptr, inside);
		EXPECT_EQ(sandboxed.Get() != nullptr, inside);
		if (inside)
		{
			ASSERT_EQ(sandboxed->SetContent("x", 1), VE_OK);
			EXPECT_EQ(Read(row.posix), "x");
			fs::remove(expected);
		}
	}
}

}  // namespace
}  // namespace velk
