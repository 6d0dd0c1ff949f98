#pragma once
// The files of a commit of several data files, and its repair by the next
// run when the one that began it died (files/rewrite.cpp says the order).
//
// Beside each data file NAME, under names that follow from its own:
//   .NAME.gfx2bmp-new     its new copy, until renamed in
//   .NAME.gfx2bmp-old     its original, kept (a second name, or the file
//                         itself moved aside where there are no hard links)
//   .NAME.gfx2bmp-commit  the marker: the commit's journal, copied, so that
//                         any of its files leads to all of them
// and beside the first data file, .NAME.gfx2bmp-journal: while it exists,
// the commit is not made, and a repair puts every original back; once it is
// gone (the commit point), a repair only removes what is left.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gfx2bmp {

// A name beside a data file: `what` is "new", "old", "commit" or "journal".
std::string companion(const std::string& data, const char* what);

struct JournalEntry {
    std::string data;   // the data file, through its symbolic links
    std::string fresh;  // its new copy
    std::string kept;   // where its original is kept
};

struct Journal {
    std::string journal;  // the file whose existence says the commit is not made
    std::vector<JournalEntry> entries;
};

// The bytes of a journal or a marker written at `path`: its names relative
// to the folder it lies in, so that the files are found whatever folder the
// next run starts in (and if the medium is mounted elsewhere).
std::optional<std::string> journal_text(const Journal& journal, const std::string& path);
// The journal in a marker or journal file, its names as this process names
// them; nothing when it cannot be read whole (a run that died writing it).
std::optional<Journal> read_journal(const std::string& path);

// Puts right the commit whose marker lies beside `data` (the caller holds no
// lock on its files): all old, or all new, and nothing left beside them.
// Each file's line goes to `say`. Stops the run, naming the file that holds
// an original, where that cannot be done.
void repair_commit(const std::string& data, const std::function<void(const std::string&)>& say);

}  // namespace gfx2bmp
