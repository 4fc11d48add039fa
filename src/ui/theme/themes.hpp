#pragma once
// The two colour themes and the named style roles of the window.
//
// A theme is laid over Qt's Fusion look as an application palette (for what
// Fusion draws itself: check marks, arrows, focus frames) plus one application
// style sheet (every role and state). Both are set on the QApplication, so
// every window of the program, open or opened later, follows the theme.

#include <QPalette>
#include <QString>

class QWidget;

namespace ondrel {

struct ThemePalette {
    const char* name;          // "dark" or "light"
    const char* bg;            // window, containers, labels, check boxes, split pane
    const char* panel;         // statistic cards, buttons, headings, scroll bars
    const char* field;         // text fields, spin box, drop-downs, table bodies
    const char* text;          // ordinary text, cursors, arrows
    const char* muted;         // statistic card names
    const char* accent;        // title, statistic values, heading text, pressed buttons
    const char* accent_hover;  // hovered buttons
    const char* border;        // borders of buttons, fields, tables, headings, scroll bars
    const char* select_bg;     // selected table row
    const char* select_fg;
    const char* error;  // text and border of a field whose input is refused
};

inline constexpr ThemePalette DARK_PALETTE{
    "dark",    "#0b0b0b", "#111111", "#171717", "#f2f2f2", "#b7b7b7",
    "#990000", "#bb0000", "#2a2a2a", "#990000", "#ffffff", "#ff6b6b",
};
inline constexpr ThemePalette LIGHT_PALETTE{
    "light",   "#f4f4f4", "#ffffff", "#ffffff", "#111111", "#444444",
    "#990000", "#bb0000", "#c9c9c9", "#990000", "#ffffff", "#c40000",
};

// The height of every table row, in pixels.
inline constexpr int TABLE_ROW_HEIGHT = 25;

// Style roles a widget takes through set_style_role.
inline constexpr char TITLE_LABEL[] = "Title.TLabel";
inline constexpr char STAT_NAME_LABEL[] = "StatName.TLabel";
inline constexpr char STAT_VALUE_LABEL[] = "StatValue.TLabel";
inline constexpr char CARD_FRAME[] = "Card.TFrame";
// A notice in the place of a table's rows, in the muted colour.
inline constexpr char NOTICE_LABEL[] = "Notice.TLabel";
// A field whose input is refused: drawn in the theme's error colour.
inline constexpr char INVALID_ENTRY[] = "Invalid.TEntry";

// Object name of a notes area: it keeps the plain system colours in both
// themes, so notes stay readable whatever the theme.
inline constexpr char NOTES_AREA_NAME[] = "notes";

// The palette of a theme name as normalized_theme (app/settings.hpp) reads it.
const ThemePalette& palette_for(const QString& theme);

QString theme_style_sheet(const ThemePalette& palette);
QPalette theme_qt_palette(const ThemePalette& palette);

// Selects Fusion as the base look; keeps the current look when Fusion is missing.
void select_base_style();
// Sets the palette and the style sheet on the application.
void apply_palette_to_application(const ThemePalette& palette);

// Gives the widget a named role of the style sheet (TITLE_LABEL, ...).
void set_style_role(QWidget* widget, const char* role);

}  // namespace ondrel
