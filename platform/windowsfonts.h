#pragma once

// Makes the Windows font names the windows ask for ("Tahoma", "MS Sans
// Serif") resolve to free fonts of the same metrics: the copies that Debian's
// fonts-wine package installs outside the system's font search path are
// registered with the application, and each name falls back to a near
// family when a copy is missing. Call once, after the application object
// exists and before the first window is made.
void installWindowsFontSubstitutes();

class QFont;

// The ascent and the text height (ascent plus descent) that Windows gives a
// font, taken from the font's Windows metrics. Qt may measure a font by its
// typographic metrics instead, which makes lines of some fonts shorter than
// the layouts were designed for.
struct WindowsFontMetrics
{
    int ascent;
    int height;
};
WindowsFontMetrics windowsFontMetrics(const QFont &font);
