#include "workspace/workspace_item.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "workspace/document_kinds.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

class WorkspaceItems : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    docs_ = root_ + "/Documents";
    test::write_bytes(docs_ + "/Quarterly Plan.ods", "PK");
    test::make_dirs(home_ + "/outside");
    test::write_bytes(home_ + "/outside/secret.odt", "PK");
  }
  std::string docs_;
};

TEST_F(WorkspaceItems, OpenableTypesComeFromTheExtensionAlone) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.odt", "application/vnd.oasis.opendocument.text"},
      {"B.ODS", "application/vnd.oasis.opendocument.spreadsheet"},
      {"c.Odp", "application/vnd.oasis.opendocument.presentation"},
      {"scan.pdf", "application/pdf"},
      {"mail.eml", "message/rfc822"},
      {"notes.md", "text/markdown"},
      {"x.tar.txt", "text/plain"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(openable_content_type(name), type) << name;
  for (const char* name : {"run.sh", "app.desktop", "tool", ".odt", "a.odt.desktop", "a.docx", "a.", "bin.exe",
                           "a.od\xC3\xA9"}) {
    EXPECT_EQ(openable_content_type(name), std::nullopt) << name;
  }
}

TEST_F(WorkspaceItems, FilesAndFoldersInsideResolve) {
  auto file = resolve_workspace_item(root_, docs_ + "/Quarterly Plan.ods", ItemUse::open);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->path, docs_ + "/Quarterly Plan.ods");
  EXPECT_EQ(file->name, "Quarterly Plan.ods");
  EXPECT_FALSE(file->is_folder);
  EXPECT_EQ(file->content_type, "application/vnd.oasis.opendocument.spreadsheet");

  // Showing takes the root itself, folders (with a trailing slash too) and any file.
  for (const std::string& path : {root_, root_ + "/", root_ + "/Mail/Outbox", root_ + "/Metadata/README.txt"}) {
    if (path.ends_with("README.txt")) test::write_bytes(path, "x");
    auto item = resolve_workspace_item(root_, path, ItemUse::show);
    ASSERT_TRUE(item.has_value()) << path << ": " << item.error();
  }
  EXPECT_TRUE(resolve_workspace_item(root_, root_, ItemUse::show)->is_folder);
  // A relative path is taken inside the root.
  EXPECT_EQ(resolve_workspace_item(root_, "Documents/Quarterly Plan.ods", ItemUse::open)->path,
            docs_ + "/Quarterly Plan.ods");
}

TEST_F(WorkspaceItems, LinksAreJudgedByWhereTheyLead) {
  // A link out of the workspace is refused under its own name; one to a file inside opens
  // that file, typed by the file's own extension.
  ASSERT_EQ(::symlink((home_ + "/outside/secret.odt").c_str(), (docs_ + "/shortcut.odt").c_str()), 0);
  ASSERT_EQ(::symlink((home_ + "/outside").c_str(), (docs_ + "/Elsewhere").c_str()), 0);
  ASSERT_EQ(::symlink("Quarterly Plan.ods", (docs_ + "/plan.odt").c_str()), 0);
  test::write_bytes(docs_ + "/tool.sh", "#!/bin/sh\n");
  ASSERT_EQ(::symlink("tool.sh", (docs_ + "/harmless.odt").c_str()), 0);

  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/shortcut.odt", ItemUse::open).error(),
            "shortcut.odt is outside the workspace");
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/shortcut.odt", ItemUse::show).error(),
            "shortcut.odt is outside the workspace");
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/Elsewhere/secret.odt", ItemUse::open).error(),
            "secret.odt is outside the workspace");
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/Elsewhere", ItemUse::show).error(),
            "Elsewhere is outside the workspace");
  auto inner = resolve_workspace_item(root_, docs_ + "/plan.odt", ItemUse::open);
  ASSERT_TRUE(inner.has_value()) << inner.error();
  EXPECT_EQ(inner->path, docs_ + "/Quarterly Plan.ods");
  EXPECT_EQ(inner->name, "plan.odt");
  EXPECT_EQ(inner->content_type, "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/harmless.odt", ItemUse::open).error(),
            "harmless.odt is not a type the app opens");
}

TEST_F(WorkspaceItems, RootReachedThroughALinkStillContainsItsFiles) {
  // The Documents folder itself is a link: the root is resolved too before comparing.
  const std::string real_docs = home_ + "/RealDocuments";
  ASSERT_EQ(::rename(documents_.c_str(), real_docs.c_str()), 0);
  ASSERT_EQ(::symlink(real_docs.c_str(), documents_.c_str()), 0);
  auto item = resolve_workspace_item(root_, docs_ + "/Quarterly Plan.ods", ItemUse::open);
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_EQ(item->path, real_docs + "/Mirovane Offline Workspace/Documents/Quarterly Plan.ods");
}

// A folder of the tree that is a link (a "Documents" kept on another disk) is part of the
// workspace, as the snapshot lists it: its files open, from the folder it leads to.
TEST_F(WorkspaceItems, ATreeFolderThatIsALinkIsPartOfTheWorkspace) {
  const std::string disk = home_ + "/Other disk/Docs";
  test::make_dirs(disk);
  test::write_bytes(disk + "/Far.odt", "PK");
  test::remove_tree(docs_);
  ASSERT_EQ(::symlink(disk.c_str(), docs_.c_str()), 0);
  auto item = resolve_workspace_item(root_, docs_ + "/Far.odt", ItemUse::open);
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_EQ(item->path, disk + "/Far.odt");
  EXPECT_EQ(item->area, disk);
  EXPECT_TRUE(resolve_workspace_item(root_, docs_, ItemUse::show).has_value());
  // Only the tree's own folders count: a link inside them that leads out is still refused,
  // and so is the linked folder's neighbour on that disk.
  ASSERT_EQ(::symlink((home_ + "/outside/secret.odt").c_str(), (disk + "/secret.odt").c_str()), 0);
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/secret.odt", ItemUse::open).error(),
            "secret.odt is outside the workspace");
  test::write_bytes(home_ + "/Other disk/next.odt", "PK");
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/../next.odt", ItemUse::open).error(), "next.odt is outside the workspace");
  // A link made inside the workspace to such a folder's files opens them too.
  ASSERT_EQ(::symlink((disk + "/Far.odt").c_str(), (root_ + "/Shared/far.odt").c_str()), 0);
  EXPECT_TRUE(resolve_workspace_item(root_, root_ + "/Shared/far.odt", ItemUse::open).has_value());
}

// The snapshot lists a name that is not UTF-8 with U+FFFD in place of its bytes; that path
// finds the file, as long as only one name reads that way.
TEST_F(WorkspaceItems, ANameThatIsNotUtf8IsFoundByWhatTheListingShows) {
  test::write_bytes(docs_ + "/caf\xE9.odt", "PK");
  const std::string listed = docs_ + "/caf\xEF\xBF\xBD.odt";
  auto item = resolve_workspace_item(root_, listed, ItemUse::open);
  ASSERT_TRUE(item.has_value()) << item.error();
  EXPECT_EQ(item->path, docs_ + "/caf\xE9.odt");
  EXPECT_EQ(item->content_type, "application/vnd.oasis.opendocument.text");
  EXPECT_TRUE(resolve_workspace_item(root_, listed, ItemUse::show).has_value());
  // Two names that read the same: neither is taken for the other.
  test::write_bytes(docs_ + "/caf\xE8.odt", "PK");
  EXPECT_EQ(resolve_workspace_item(root_, listed, ItemUse::open).error(), "caf\xEF\xBF\xBD.odt does not exist");
  // A real U+FFFD in a name is itself.
  test::write_bytes(docs_ + "/real \xEF\xBF\xBD.odt", "PK");
  EXPECT_TRUE(resolve_workspace_item(root_, docs_ + "/real \xEF\xBF\xBD.odt", ItemUse::open).has_value());
}

// The checks run on the descriptor that is handed over: it names the checked file itself.
TEST_F(WorkspaceItems, TheDescriptorIsTheCheckedFile) {
  auto item = resolve_workspace_item(root_, docs_ + "/Quarterly Plan.ods", ItemUse::open);
  ASSERT_TRUE(item.has_value()) << item.error();
  struct stat by_path {}, by_descriptor {};
  ASSERT_EQ(::stat((docs_ + "/Quarterly Plan.ods").c_str(), &by_path), 0);
  ASSERT_EQ(::fstat(item->descriptor.get(), &by_descriptor), 0);
  EXPECT_EQ(by_path.st_ino, by_descriptor.st_ino);
  EXPECT_EQ(current_item_path(*item), docs_ + "/Quarterly Plan.ods");
  // Renamed within the workspace: the path handed over follows it. Moved out: refused.
  ASSERT_EQ(::rename((docs_ + "/Quarterly Plan.ods").c_str(), (docs_ + "/Plan.ods").c_str()), 0);
  EXPECT_EQ(current_item_path(*item), docs_ + "/Plan.ods");
  ASSERT_EQ(::rename((docs_ + "/Plan.ods").c_str(), (home_ + "/outside/Plan.ods").c_str()), 0);
  EXPECT_EQ(current_item_path(*item).error(), "Quarterly Plan.ods is outside the workspace");
}

TEST_F(WorkspaceItems, DotDotCannotClimbOut) {
  const std::string cases[] = {
      docs_ + "/../../../outside/secret.odt",
      root_ + "/../../outside/secret.odt",
      "../../outside/secret.odt",
      "Documents/../../../outside/secret.odt",
  };
  for (const auto& path : cases) {
    EXPECT_EQ(resolve_workspace_item(root_, path, ItemUse::open).error(), "secret.odt is outside the workspace") << path;
  }
  // A path ending in ".." is named after the folder it leads to.
  EXPECT_EQ(resolve_workspace_item(root_, root_ + "/..", ItemUse::show).error(), "Documents is outside the workspace");
  EXPECT_EQ(resolve_workspace_item(root_, root_ + "/Mail/..", ItemUse::show)->name, "Mirovane Offline Workspace");
  EXPECT_EQ(resolve_workspace_item(root_, "/etc/passwd", ItemUse::show).error(), "passwd is outside the workspace");
  EXPECT_EQ(resolve_workspace_item(root_, "/", ItemUse::show).error(), "/ is outside the workspace");
  // A sibling whose name starts like the root's is not inside it.
  test::make_dirs(root_ + " Old");
  test::write_bytes(root_ + " Old/a.odt", "PK");
  EXPECT_EQ(resolve_workspace_item(root_, root_ + " Old/a.odt", ItemUse::open).error(), "a.odt is outside the workspace");
  // ".." inside the workspace that stays inside is fine.
  EXPECT_TRUE(resolve_workspace_item(root_, root_ + "/Mail/../Documents/Quarterly Plan.ods", ItemUse::open).has_value());
}

TEST_F(WorkspaceItems, OnlyRegularFilesOfKnownTypesOpen) {
  ASSERT_EQ(::mkfifo((docs_ + "/pipe.odt").c_str(), 0600), 0);
  test::make_dirs(docs_ + "/Old.odt");
  test::write_bytes(docs_ + "/run.sh", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((docs_ + "/run.sh").c_str(), 0755), 0);
  test::write_bytes(docs_ + "/Launcher.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
  test::write_bytes(docs_ + "/letter.docx", "PK");
  // A desktop entry named like an OpenDocument text is just a file of that type.
  test::write_bytes(docs_ + "/Invoice.odt", "[Desktop Entry]\nType=Application\nExec=true\n");
  ASSERT_EQ(::chmod((docs_ + "/Invoice.odt").c_str(), 0755), 0);

  const std::pair<std::string, std::string> refused[] = {
      {docs_ + "/pipe.odt", "pipe.odt is not a file"},
      {docs_ + "/Old.odt", "Old.odt is not a file"},
      {docs_, "Documents is not a file"},
      {docs_ + "/run.sh", "run.sh is not a type the app opens"},
      {docs_ + "/Launcher.desktop", "Launcher.desktop is not a type the app opens"},
      {docs_ + "/letter.docx", "letter.docx is not a type the app opens"},
      {docs_ + "/gone.odt", "gone.odt does not exist"},
      {docs_ + "/Quarterly Plan.ods/inner.odt", "inner.odt does not exist"},
      {"", "The empty path does not name a file"},
  };
  for (const auto& [path, text] : refused) {
    EXPECT_EQ(resolve_workspace_item(root_, path, ItemUse::open).error(), text) << path;
  }
  auto entry = resolve_workspace_item(root_, docs_ + "/Invoice.odt", ItemUse::open);
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->content_type, "application/vnd.oasis.opendocument.text");

  // Showing takes folders and any regular file, but not a FIFO.
  EXPECT_TRUE(resolve_workspace_item(root_, docs_ + "/run.sh", ItemUse::show).has_value());
  EXPECT_TRUE(resolve_workspace_item(root_, docs_ + "/Old.odt", ItemUse::show)->is_folder);
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/pipe.odt", ItemUse::show).error(), "pipe.odt is not a file or folder");
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/gone", ItemUse::show).error(), "gone does not exist");
}

TEST_F(WorkspaceItems, NamesInTextsAreTheLastComponentAsUtf8) {
  EXPECT_EQ(item_display_name("/a/b/Report Q3.odt"), "Report Q3.odt");
  EXPECT_EQ(item_display_name("/a/Shared/"), "Shared");
  EXPECT_EQ(item_display_name("/a/bad\xFF.odt"), "bad\xEF\xBF\xBD.odt");
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/caf\xC3\xA9.pdf", ItemUse::open).error(),
            "caf\xC3\xA9.pdf does not exist");
}

TEST_F(WorkspaceItems, LinkLoopsAreNamedWithTheSystemText) {
  ASSERT_EQ(::symlink("loop.odt", (docs_ + "/loop.odt").c_str()), 0);
  EXPECT_EQ(resolve_workspace_item(root_, docs_ + "/loop.odt", ItemUse::open).error(),
            "loop.odt cannot be reached: Too many levels of symbolic links (os error 40)");
}

}  // namespace
}  // namespace mirovane
