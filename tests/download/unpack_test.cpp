/*
 * Builds small tar and zip archives in a temporary folder, runs unpack_archive on them and
 * compares the returned list or error with what is then on disk. Most archives come from
 * write_packed, or its shortcut write_archive, through libarchive; the tests about zip name bytes
 * use write_zip_with_names and libzip. The Unpack fixture gives each test its own folder, with a
 * target two levels down so that a file escaping by one level still shows up. Tests that loop
 * delete the out folder first, because a leftover from the previous round could satisfy or spoil
 * the next check. The last test calls the two path rules directly and touches no disk.
 */
#include "download/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace tuvo::download {
namespace {

namespace fs = std::filesystem;

// One archive member to write. The type defaults to File and data to empty, so {"pipe",
// Entry::Fifo} is complete as it stands.
struct Entry {
  std::string path;
  enum Type { File, Folder, Symlink, Hardlink, Fifo } type = File;
  std::string data;  // file content, or the link target
};

enum class Packing { TarBz2, TarGz, TarZst, Zip };

// Writes an archive with exactly these entries (names unchecked); `mode` is every entry's.
void write_packed(const fs::path& path, const std::vector<Entry>& entries, Packing packing, bool stored = false,
                  int mode = 0644) {
  // The format and compression have to be set before the archive is opened, since opening starts
  // the output pipeline built from them.
  archive* a = archive_write_new();
  if (packing == Packing::Zip) {
    archive_write_set_format_zip(a);
    // Storing without compression leaves the content readable as plain bytes in the zip, which
    // BadCrcIsRefused needs to find and alter it.
    if (stored) archive_write_zip_set_compression_store(a);
  } else {
    if (packing == Packing::TarBz2) archive_write_add_filter_bzip2(a);
    if (packing == Packing::TarGz) archive_write_add_filter_gzip(a);
    if (packing == Packing::TarZst) archive_write_add_filter_zstd(a);
    archive_write_set_format_pax_restricted(a);
  }
  // A failed ASSERT returns from this helper only; the calling test carries on. The macro also
  // requires the helper to return void.
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, mode);
    switch (e.type) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header carries the size, so it must be known before archive_write_header, and
        // data beyond it would not be stored.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case Entry::Hardlink:
        // Tar has no file type of its own for hard links in this API: the entry is a regular file
        // with a link name set, and no content follows.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case Entry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (e.type == Entry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the end of the archive, so the file is complete only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
}

// A tar.bz2 or a zip.
void write_archive(const fs::path& path, const std::vector<Entry>& entries, bool zip, bool stored = false) {
  write_packed(path, entries, zip ? Packing::Zip : Packing::TarBz2, stored);
}

// Paths of everything below root, folders and links included, relative to it and sorted because
// directory order is unspecified. Links to folders are listed but not entered. A missing root
// throws, so callers need the target to exist even after a refused unpack.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(root))
    out.push_back(fs::relative(item.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class Unpack : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Initialised from dir, so it must stay declared after it. Neither out nor staging is created
  // here; unpack_archive has to make them.
  fs::path target = dir.path() / "out" / "staging";
};

TEST_F(Unpack, WritesFilesAndFoldersOfBothKinds) {
  for (bool zip : {false, true}) {
    fs::remove_all(dir.path() / "out");
    // The mixed-case endings check that the kind is recognised whatever the case of the name.
    const fs::path archive = dir.path() / (zip ? "model.Zip" : "model.TAR.BZ2");
    // The file a/b.txt comes before its folder a, so the parent must be made on demand and the
    // later folder entry accepted although the folder is already there.
    write_archive(archive,
                  {{"./a/b.txt", Entry::File, "bee"},
                   {"a", Entry::Folder},
                   {"c/", Entry::Folder},
                   {"empty.txt", Entry::File, ""}},
                  zip);
    auto result = unpack_archive(archive, target);
    ASSERT_TRUE(result.ok()) << result.error().detail;
    // The result holds files only, in archive order and without the leading "./"; the folders a
    // and c appear in the listing but not here.
    EXPECT_EQ(result.value(), (std::vector<fs::path>{target / "a/b.txt", target / "empty.txt"}));
    EXPECT_EQ(listing(target), (std::vector<std::string>{"a", "a/b.txt", "c", "empty.txt"}));
    std::ifstream in(target / "a/b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bee");
  }
}

TEST_F(Unpack, EveryTarCompressionIsReadInProcess) {
  // Long and short endings for the same compression, one in capitals; each must reach the matching
  // decompressor.
  const std::pair<const char*, Packing> kinds[] = {{"m.tar.gz", Packing::TarGz},
                                                   {"m.TGZ", Packing::TarGz},
                                                   {"m.tar.zst", Packing::TarZst},
                                                   {"m.tzst", Packing::TarZst},
                                                   {"m.tbz2", Packing::TarBz2}};
  for (const auto& [name, packing] : kinds) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.path() / "out");
    write_packed(dir.path() / name, {{"./bin/x", Entry::File, "ex"}}, packing);
    auto result = unpack_archive(dir.path() / name, target);
    ASSERT_TRUE(result.ok()) << result.error().detail;
    EXPECT_EQ(listing(target), (std::vector<std::string>{"bin", "bin/x"}));
  }
}

TEST_F(Unpack, ChoosesTheKindByNameOnly) {
  // A bzip2 stream called .tar.gz is not guessed at: the gzip reader refuses it.
  write_archive(dir.path() / "model.tar.gz", {{"x", Entry::File, "x"}}, false);
  auto misnamed = unpack_archive(dir.path() / "model.tar.gz", target);
  ASSERT_FALSE(misnamed.ok());
  EXPECT_EQ(misnamed.error().kind, UnpackError::Kind::Failed);
  EXPECT_FALSE(fs::exists(target / "x"));

  write_archive(dir.path() / "model.tar.xz", {{"x", Entry::File, "x"}}, false);
  // The content is a readable bzip2 tar, so this refusal comes from the name alone. That is why it
  // is Unsupported, where the misnamed .tar.gz was Failed.
  auto result = unpack_archive(dir.path() / "model.tar.xz", target);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UnpackError::Kind::Unsupported);
  EXPECT_EQ(result.error().detail, "model.tar.xz (only .tar.bz2, .tar.gz, .tar.zst and .zip)");
  EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(Unpack, ProgramArchivesKeepInternalLinksAndExecutableBits) {
  // Both rules are off in the calls that leave this argument out; there, links are refused as the
  // hostile cases below show.
  const UnpackRules rules{.internal_links = true, .executable_bits = true};
  for (const auto& [name, packing] : {std::pair{"program.tar.zst", Packing::TarZst}, {"program.zip", Packing::Zip}}) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.path() / "out");
    const fs::path archive = dir.path() / name;
    // The last link points to v12/libc.so, which the archive does not contain. It must still
    // unpack, so a link target is judged by its text and not by whether it exists.
    write_packed(archive,
                 {{"./lib/ollama/libx.so.1.2", Entry::File, "lib"},
                  {"./lib/ollama/libx.so.1", Entry::Symlink, "libx.so.1.2"},
                  {"./lib/ollama/libx.so", Entry::Symlink, "./libx.so.1"},
                  {"./lib/ollama/cuda", Entry::Symlink, "v12/libc.so"}},
                 packing, false, 0755);
    auto result = unpack_archive(archive, target, {}, rules);
    ASSERT_TRUE(result.ok()) << result.error().detail;
    EXPECT_EQ(fs::read_symlink(target / "lib/ollama/libx.so.1"), "libx.so.1.2");
    EXPECT_EQ(fs::read_symlink(target / "lib/ollama/libx.so"), "./libx.so.1");
    // fs::status follows links, so this reads the mode of libx.so.1.2 through libx.so and
    // libx.so.1, which also proves that the chain resolves.
    EXPECT_EQ(fs::status(target / "lib/ollama/libx.so").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  }

  // The rule keeps executable bits but must not add them: a 0644 entry stays 0644. The target
  // still holds the last round's tree, so unpacking into a filled folder works too.
  write_packed(dir.path() / "plain.tgz", {{"readme", Entry::File, "r"}}, Packing::TarGz);
  ASSERT_TRUE(unpack_archive(dir.path() / "plain.tgz", target, {}, rules).ok());
  EXPECT_EQ(fs::status(target / "readme").permissions() & fs::perms::all, static_cast<fs::perms>(0644));
}

TEST_F(Unpack, LinksThatCouldLeadOutsideAreRefusedEvenForPrograms) {
  const UnpackRules rules{.internal_links = true, .executable_bits = true};
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    UnpackError::Kind kind;
  };
  // UnsafePath is for entries refused by their text, Failed for those whose names pass but which
  // meet a link already on disk. For "inner parent", lib/a pointing to x/../../y would resolve to
  // y, still inside the target, yet it is refused because any ".." part is.
  const Case cases[] = {
      {"absolute target", {{"lib/a", Entry::Symlink, "/etc"}}, UnpackError::Kind::UnsafePath},
      {"parent target", {{"lib/a", Entry::Symlink, "../../.."}}, UnpackError::Kind::UnsafePath},
      {"inner parent", {{"lib/a", Entry::Symlink, "x/../../y"}}, UnpackError::Kind::UnsafePath},
      {"hard link", {{"lib/h", Entry::Hardlink, "lib/a"}}, UnpackError::Kind::UnsafePath},
      // A link to a folder below, then a file written through it, is not followed.
      {"write through a link",
       {{"lib/sub/", Entry::Folder}, {"lib/a", Entry::Symlink, "sub"}, {"lib/a/planted", Entry::File, "evil"}},
       UnpackError::Kind::Failed},
      // A file entry named like an earlier link does not write through it.
      {"file over a link",
       {{"lib/t", Entry::File, "t"}, {"lib/a", Entry::Symlink, "t"}, {"lib/a", Entry::File, "evil"}},
       UnpackError::Kind::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir.path() / "out");
    const fs::path archive = dir.path() / "hostile.tgz";
    write_packed(archive, c.entries, Packing::TarGz);
    auto result = unpack_archive(archive, target, {}, rules);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().detail;
    // Walks all of out, not just the target. The error_code overload keeps a dangling link from
    // throwing, and a followed link would show up as lib/sub/planted.
    for (const auto& item : fs::recursive_directory_iterator(dir.path() / "out")) {
      std::error_code ec;
      EXPECT_FALSE(item.is_regular_file(ec) && item.path().filename() == "planted") << item.path();
    }
    // Only the "file over a link" case creates lib/t. Had the second lib/a been written through
    // the link, it would read "evil".
    if (fs::exists(target / "lib/t")) {
      std::ifstream in(target / "lib/t");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "t");
    }
  }
}

TEST_F(Unpack, HostileEntriesAreRefusedAndNothingLandsOutside) {
  struct Case {
    const char* label;
    bool zip;
    Entry hostile;
    std::string detail;
  };
  // The expected detail is the entry's name as stored, with " (link)" added for symbolic and hard
  // links. In a zip a backslash counts as a separator, so "..\x" is a parent path.
  const Case cases[] = {
      {"parent", false, {"../x", Entry::File, "evil"}, "../x"},
      {"absolute", false, {"/tmp/tuvo-unpack-evil", Entry::File, "evil"}, "/tmp/tuvo-unpack-evil"},
      {"inner parent", false, {"a/../../b", Entry::File, "evil"}, "a/../../b"},
      {"symlink", false, {"link", Entry::Symlink, "/etc"}, "link (link)"},
      {"hard link", false, {"hard", Entry::Hardlink, "/etc/passwd"}, "hard (link)"},
      {"zip symlink", true, {"zlink", Entry::Symlink, "../../outside"}, "zlink (link)"},
      // A zip entry's name is shown as it was stored.
      {"zip backslash parent", true, {"..\\x", Entry::File, "evil"}, "..\\x"},
      {"zip backslash root", true, {"\\tmp\\tuvo-unpack-evil", Entry::File, "evil"}, "\\tmp\\tuvo-unpack-evil"},
      {"zip parent", true, {"../y", Entry::File, "evil"}, "../y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir.path() / "out");
    const fs::path archive = dir.path() / (c.zip ? "bad.zip" : "bad.tar.bz2");
    // The hostile entry sits in the middle to show both sides: what was written before it stays,
    // and nothing after it is unpacked.
    write_archive(archive, {{"before.txt", Entry::File, "fine"}, c.hostile, {"after.txt", Entry::File, "late"}}, c.zip);
    auto result = unpack_archive(archive, target);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, UnpackError::Kind::UnsafePath);
    EXPECT_EQ(result.error().detail, c.detail);
    EXPECT_EQ(listing(target), std::vector<std::string>{"before.txt"});
    // Names such as ../x and a/../../b would land in out beside staging, so staging must be the
    // only thing there.
    EXPECT_EQ(listing(dir.path() / "out"), (std::vector<std::string>{"staging", "staging/before.txt"}));
    EXPECT_FALSE(fs::exists("/tmp/tuvo-unpack-evil"));
  }
}

// A zip whose entries carry exactly these names (bytes as given, no encoding flag added).
void write_zip_with_names(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  // Truncating lets a test write a second archive to the same path without keeping entries of the
  // first.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr) << code;
  for (const auto& [name, data] : entries) {
    // The final 0 means libzip does not own the bytes. It reads them in zip_close, so entries must
    // stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (name.ends_with('/') || name.ends_with('\\')) {
      // A folder has no content, and only a successful zip_file_add takes over the source, so it
      // is freed by hand here.
      zip_source_free(source);
      ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_GUESS), 0) << zip_strerror(archive);
    } else {
      ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_GUESS), 0) << zip_strerror(archive);
    }
  }
  ASSERT_EQ(zip_close(archive), 0);
}

TEST_F(Unpack, ZipNamesAreReadAsStoredWithBothSeparators) {
  const fs::path archive = dir.path() / "names.zip";
  // Without an encoding flag the reader must decide from the bytes. A lone 0x82 is not valid
  // UTF-8, so it is read as code page 437, giving é; 0xc3 0xaf is valid UTF-8 and stays ï.
  write_zip_with_names(archive, {{"docs\\readme.txt", "windows"},
                                 {"tools\\", ""},
                                 {"caf\x82.txt", "code page 437"},
                                 {"na\xc3\xafve.txt", "utf-8"}});
  auto result = unpack_archive(archive, target);
  ASSERT_TRUE(result.ok()) << result.error().detail;
  EXPECT_EQ(listing(target),
            (std::vector<std::string>{"caf\u00e9.txt", "docs", "docs/readme.txt", "na\u00efve.txt", "tools"}));
  EXPECT_EQ(test::read_text(target / "docs/readme.txt"), "windows");
  EXPECT_EQ(test::read_text(target / "caf\u00e9.txt"), "code page 437");

  // An unsafe name is shown decoded, as stored.
  write_zip_with_names(archive, {{"..\\\x82t\x82.txt", "evil"}});
  auto refused = unpack_archive(archive, dir.path() / "other");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, UnpackError::Kind::UnsafePath);
  EXPECT_EQ(refused.error().detail, "..\\\u00e9t\u00e9.txt");
}

TEST_F(Unpack, ExistingLinkInsideTheTargetIsNotFollowed) {
  fs::create_directories(target);
  // The link is on disk before unpacking, so the entry name escape/planted.txt passes the text
  // rule. Only the check while opening folders can stop it, hence Failed and not UnsafePath; if
  // followed, the file would land directly in dir.
  fs::create_directory_symlink(dir.path(), target / "escape");
  const fs::path archive = dir.path() / "a.tar.bz2";
  write_archive(archive, {{"escape/planted.txt", Entry::File, "evil"}}, false);
  auto result = unpack_archive(archive, target);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UnpackError::Kind::Failed);
  EXPECT_FALSE(fs::exists(dir.path() / "planted.txt"));
}

TEST_F(Unpack, SpecialEntriesAreSkipped) {
  const fs::path archive = dir.path() / "f.tar.bz2";
  write_archive(archive, {{"pipe", Entry::Fifo}, {"ok.txt", Entry::File, "ok"}}, false);
  // A FIFO is passed over without an error, unlike a link, and the entries after it are still
  // unpacked.
  auto result = unpack_archive(archive, target);
  ASSERT_TRUE(result.ok()) << result.error().detail;
  EXPECT_EQ(listing(target), std::vector<std::string>{"ok.txt"});
}

TEST_F(Unpack, BadCrcIsRefused) {
  const fs::path archive = dir.path() / "crc.zip";
  const std::string marker = "MARKER-CONTENT-THAT-IS-LONG-ENOUGH";
  write_archive(archive, {{"good.txt", Entry::File, "good"}, {"bad.txt", Entry::File, marker}}, true, true);
  std::string bytes;
  {
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Stored, so the content is in the file as is: change one byte of it.
  auto at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  // Turns MARKER into MARXER. The length is unchanged, so sizes and offsets in the zip still hold
  // and only the checksum disagrees.
  bytes[at + 3] = 'X';
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto result = unpack_archive(archive, target);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UnpackError::Kind::Failed);
  EXPECT_TRUE(fs::exists(target / "good.txt"));
  // The damaged entry's file is there, and empty.
  ASSERT_TRUE(fs::exists(target / "bad.txt"));
  // The content is wrong only once the whole entry has been read, so this shows that none of it is
  // left behind.
  EXPECT_EQ(fs::file_size(target / "bad.txt"), 0U);
}

TEST_F(Unpack, ExpansionBeyondTheLimitsIsRefused) {
  const fs::path archive = dir.path() / "bomb.zip";
  write_archive(archive, {{"zeros", Entry::File, std::string(4u << 20, '\0')}}, true);
  // 4 MiB of zeros in under 64 KiB gives a ratio above 64, which makes the limit of 50 below
  // certain to be passed.
  ASSERT_LT(fs::file_size(archive), 64u << 10);
  // Each call sets the limits it tests and leaves the others at their defaults. Here 4 MiB of
  // output meets a cap of 1 MiB.
  auto capped = unpack_archive(archive, target, {.max_total_bytes = 1u << 20});
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().kind, UnpackError::Kind::Failed);
  EXPECT_EQ(capped.error().detail, "the archive expands beyond the size limit");
  // The output is also larger than the 1 MiB ratio_floor, so the ratio applies.
  auto ratio = unpack_archive(archive, target, {.max_ratio = 50, .ratio_floor = 1u << 20});
  ASSERT_FALSE(ratio.ok());
  EXPECT_EQ(ratio.error().detail, "the archive expands beyond the size limit");
  // With no entries allowed, the single one in the archive is already too many.
  auto entries = unpack_archive(archive, target, {.max_entries = 0});
  ASSERT_FALSE(entries.ok());
}

TEST_F(Unpack, EmptyArchivesGiveEmptyLists) {
  for (const char* name : {"e.tar.bz2", "e.zip"}) {
    write_archive(dir.path() / name, {}, std::string_view(name).ends_with(".zip"));
    auto result = unpack_archive(dir.path() / name, target);
    ASSERT_TRUE(result.ok()) << name << ": " << result.error().detail;
    // An archive without entries is a success with nothing written, not an error.
    EXPECT_TRUE(result->empty());
  }
}

// A part is refused only when it is exactly "..", so a..b passes. a/../b is refused although it
// stays inside, because the rule does not resolve paths. Link targets follow the same pattern:
// relative, not empty and without a parent part.
TEST(SafeEntryPath, Rule) {
  EXPECT_TRUE(is_safe_entry_path("a/b"));
  EXPECT_TRUE(is_safe_entry_path("./a"));
  EXPECT_TRUE(is_safe_entry_path("a..b"));
  EXPECT_FALSE(is_safe_entry_path(""));
  EXPECT_FALSE(is_safe_entry_path("/a"));
  EXPECT_FALSE(is_safe_entry_path("a/../b"));
  EXPECT_FALSE(is_safe_entry_path(".."));
  EXPECT_TRUE(is_internal_link_target("libx.so.1"));
  EXPECT_TRUE(is_internal_link_target("./v12/libx.so"));
  EXPECT_FALSE(is_internal_link_target("../libx.so"));
  EXPECT_FALSE(is_internal_link_target("/usr/lib/libx.so"));
  EXPECT_FALSE(is_internal_link_target(""));
}

}  // namespace
}  // namespace tuvo::download
