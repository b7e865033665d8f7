#pragma once

#include <QString>

// Looks for a top-level window of the desktop (any program's) by its title.
// Titles are compared exactly (case included); Prefix matches titles that
// begin with `title`. Without a display, or with an empty title, nothing is
// found.
enum class TitleMatch { Exact, Prefix };
bool findTopLevelWindow(const QString &title, TitleMatch match = TitleMatch::Exact);
