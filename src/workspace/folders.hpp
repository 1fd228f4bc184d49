// The workspace's folder tree: one table that says what each folder is for.
#pragma once

#include <array>
#include <string_view>

namespace mirovane {

/// The workspace root's name inside the user's Documents folder.
inline constexpr std::string_view kWorkspaceFolderName = "Mirovane Offline Workspace";

/// What a folder of the tree is used for (a row may have several).
enum FolderUse : unsigned {
  kMade = 1u << 0,          // created, with its parents, by ensure_workspace (in table order)
  kSummarized = 1u << 1,    // one of the snapshot's folders, with its item count
  kMailbox = 1u << 2,       // one of the snapshot's mailboxes, named after its last part
  kWatched = 1u << 3,       // watched for changes by other processes while the window is open
  kWrittenWhole = 1u << 4,  // receives durable writes: stale temporary siblings are cleared
};

struct TreeFolder {
  std::string_view path;  // relative to the root
  unsigned uses = 0;
  constexpr bool has(FolderUse use) const { return (uses & use) != 0; }
};

/// Parents before their children.
inline constexpr std::array<TreeFolder, 13> kWorkspaceTree = {{
    {"Documents", kMade | kSummarized | kWatched | kWrittenWhole},
    {"Templates", kMade | kSummarized | kWatched},
    {"Shared", kMade | kSummarized | kWatched},
    {"Mail", kSummarized | kWatched},
    {"Mail/Inbox", kMade | kMailbox | kWatched},
    {"Mail/Sent", kMade | kMailbox | kWatched},
    {"Mail/Drafts", kMade | kMailbox | kWatched | kWrittenWhole},
    {"Mail/Archive", kMade | kMailbox | kWatched},
    {"Mail/Trash", kMade | kMailbox | kWatched},
    {"Mail/Outbox", kMade | kMailbox | kWatched | kWrittenWhole},
    {"Mail/Attachments", kMade},
    {"SyncQueue", kMade | kSummarized | kWatched | kWrittenWhole},
    {"Metadata", kMade | kWatched | kWrittenWhole},
}};

}  // namespace mirovane
