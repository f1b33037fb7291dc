/*
 * Takes entries from the list one at a time, runs each name against buffering consoles, then wipes
 * the progress line and prints what was buffered. An entry that holds no name counts as done and
 * failed and the loop goes on; a read failure ends it at once with its own result, whatever the
 * counts.
 */
#include "platform/list_run.h"

namespace plat {

ListEnd run_list(const ListRun& how, NameList& list, const ListedRun& run_one,
                 const std::function<void()>& before_progress) {
    const auto settle = [&] {
        if (before_progress) before_progress();
    };
    // Compared by address: when both are the same object, notes are buffered in out_lines and
    // note_lines stays empty.
    const bool one_console = &how.out == &how.notes;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::string name;
    for (;;) {
        const ListEntry entry = list.next(name);
        if (entry == ListEntry::end) break;
        if (entry == ListEntry::read_failed) {
            settle();
            how.progress.wipe();
            return ListEnd::unreadable;
        }
        ++done;
        if (entry != ListEntry::name) {
            ++failed;
            how.progress.wipe();
            how.notes.write(list_entry_line(how.program, how.shown_list, list.entry(), entry));
            how.progress.update(done, failed);
            continue;
        }
        StringConsole out_lines(how.out.encoding());
        StringConsole note_lines(how.notes.encoding());
        // One console for both where the list has one, so that the lines
        // keep their order.
        Console& notes = one_console ? static_cast<Console&>(out_lines) : note_lines;
        const bool ok = run_one(name, out_lines, notes);
        if (!ok) ++failed;
        if (!out_lines.text.empty() || !note_lines.text.empty()) {
            how.progress.wipe();
            // run_one may have changed name by now, and the heading shows that spelling. A failed
            // run that left no lines gets no heading.
            if (!ok && how.name_failures) how.out.write(how.out.name(name) + ":\n");
            how.out.write(out_lines.text);
            how.notes.write(note_lines.text);
        }
        if (how.progress.due()) {
            settle();
            how.progress.update(done, failed);
        }
    }
    settle();
    return failed == 0 ? ListEnd::all_done : ListEnd::some_failed;
}

}  // namespace plat
