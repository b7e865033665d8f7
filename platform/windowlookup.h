#pragma once

#include <QString>

// Looks for a top-level window of the desktop (any program's) by its title.
// Without a display nothing is found.
enum class TitleMatch { Exact, Prefix };
bool findTopLevelWindow(const QString &title, TitleMatch match = TitleMatch::Exact);
