/*
 * Builds the look of the program from a ThemePalette and sets it on the QApplication. A theme name
 * is resolved to one of two constant palettes, and that palette feeds both a QPalette and a style
 * sheet made by filling the placeholders of one template. The two are set together, so parts drawn
 * by the base style and parts drawn by the sheet take their colours from the same source. Single
 * widgets join in through a dynamic property that the template's selectors test.
 */
#include "ui/theme/themes.hpp"

#include <QApplication>
#include <QColor>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <mutex>

#include "app/settings.hpp"

// The arrow images live in a resource of this static library; the linker keeps
// them only when something refers to them, which this does.
static void init_theme_resources() {
    // Q_INIT_RESOURCE has to be used outside any namespace, so this function stands before ondrel
    // opens. The flag limits the registration to one run, however often a theme is applied.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(themes); });
}

namespace ondrel {

namespace {

// Has to be spelled as in the [styleRole="..."] selectors of the template; with another name those
// rules would match no widget, and no error would tell.
constexpr char ROLE_PROPERTY[] = "styleRole";

// One rule per style role and state. Where two states set the same property,
// the rule written later wins in Qt, so the state that takes precedence comes
// last: a hovered button shows accent_hover even while it is pressed.
constexpr char STYLE_TEMPLATE[] = R"(
QWidget { background-color: @bg; color: @text; }
QMainWindow, QDialog { background-color: @bg; }
QFrame, QSplitter, QSplitter::handle { background-color: @bg; }
QLabel { background-color: @bg; color: @text; }
QLabel[styleRole="Title.TLabel"] { color: @accent; font-size: 14pt; font-weight: bold; }
QFrame[styleRole="Card.TFrame"] { background-color: @panel; border: 1px solid @border; }
QLabel[styleRole="StatName.TLabel"] {
    background-color: @panel; color: @muted; font-size: 8pt; font-weight: bold;
}
QLabel[styleRole="Notice.TLabel"] { background-color: transparent; color: @muted; }
QLabel[styleRole="StatValue.TLabel"] {
    background-color: @panel; color: @accent; font-size: 13pt; font-weight: bold;
}

QPushButton {
    background-color: @panel; color: @text; border: 1px solid @border; padding: 6px;
}
QPushButton:pressed { background-color: @accent; color: #ffffff; }
QPushButton:hover { background-color: @accent_hover; color: #ffffff; }

QCheckBox { background-color: @bg; color: @text; spacing: 6px; }
QCheckBox:hover { background-color: @bg; color: @accent; }
QCheckBox::indicator {
    width: 7px; height: 7px; padding: 2px; border: 1px solid @muted; background-color: @field;
}
QCheckBox::indicator:checked { background-color: @accent; background-clip: content; }

QLineEdit {
    background-color: @field; color: @text; border: 1px solid @border; padding: 2px;
    selection-background-color: @select_bg; selection-color: @select_fg;
}
QAbstractSpinBox {
    background-color: @field; color: @text; border: 1px solid @border; padding: 2px;
    padding-right: 16px; selection-background-color: @select_bg; selection-color: @select_fg;
}
QAbstractSpinBox[styleRole="Invalid.TEntry"] { border: 2px solid @error; color: @error; }
QAbstractSpinBox QLineEdit { border: 0px; padding: 0px; }
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: padding; width: 15px; background-color: @field;
    border-left: 1px solid @border;
}
QAbstractSpinBox::up-button { subcontrol-position: top right; }
QAbstractSpinBox::down-button { subcontrol-position: bottom right; }
QAbstractSpinBox::up-arrow { image: url(:/ondrel/arrows/up-@name.xpm); }
QAbstractSpinBox::down-arrow { image: url(:/ondrel/arrows/down-@name.xpm); }
QComboBox {
    background-color: @field; color: @text; border: 1px solid @border; padding: 2px 6px;
}
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: center right; width: 14px; border: 0px;
}
QComboBox::down-arrow { image: url(:/ondrel/arrows/down-@name.xpm); }
QComboBox QAbstractItemView {
    background-color: @field; color: @text; border: 1px solid @border;
    selection-background-color: @select_bg; selection-color: @select_fg;
}

QTreeView, QListView, QTableView {
    background-color: @field; alternate-background-color: @field; color: @text;
    border: 1px solid @border; outline: 0;
    selection-background-color: @select_bg; selection-color: @select_fg;
}
QTreeView::item, QTableView::item { height: @row_height; padding: 0px 4px; border: 0px; }
QTreeView::item:selected, QTableView::item:selected {
    background-color: @select_bg; color: @select_fg;
}
QHeaderView { background-color: @panel; border: 0px; }
QHeaderView::section {
    background-color: @panel; color: @accent; border: 1px solid @border;
    padding: 3px; font-size: 9pt; font-weight: bold;
}
QHeaderView::section:hover { background-color: @accent; color: #ffffff; }

QScrollBar:vertical {
    background-color: @bg; border: 1px solid @border; width: 16px; margin: 16px 0px 16px 0px;
}
QScrollBar:horizontal {
    background-color: @bg; border: 1px solid @border; height: 16px; margin: 0px 16px 0px 16px;
}
QScrollBar::handle { background-color: @panel; border: 1px solid @border; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line {
    background-color: @panel; border: 1px solid @border; subcontrol-origin: margin;
}
QScrollBar::add-line:vertical { height: 16px; subcontrol-position: bottom; }
QScrollBar::sub-line:vertical { height: 16px; subcontrol-position: top; }
QScrollBar::add-line:horizontal { width: 16px; subcontrol-position: right; }
QScrollBar::sub-line:horizontal { width: 16px; subcontrol-position: left; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QScrollBar::up-arrow:vertical { image: url(:/ondrel/arrows/up-@name.xpm); }
QScrollBar::down-arrow:vertical { image: url(:/ondrel/arrows/down-@name.xpm); }
QScrollBar::left-arrow:horizontal { image: url(:/ondrel/arrows/left-@name.xpm); }
QScrollBar::right-arrow:horizontal { image: url(:/ondrel/arrows/right-@name.xpm); }

QToolTip { background-color: @panel; color: @text; border: 1px solid @border; }

QPlainTextEdit#notes, QPlainTextEdit#notes > QWidget {
    background-color: #ffffff; color: #000000;
    selection-background-color: #3465a4; selection-color: #ffffff;
}
)";

}  // namespace

const ThemePalette& palette_for(const QString& theme) {
    // Any normalized name other than "light" gives the dark palette. Both palettes are constants
    // that live as long as the program, so the returned reference can be kept.
    return normalized_theme(theme.toStdString()) == "light" ? LIGHT_PALETTE : DARK_PALETTE;
}

QString theme_style_sheet(const ThemePalette& palette) {
    // The template is copied first and each placeholder is then replaced throughout the copy. A
    // new placeholder needs an entry in the table below, or it stays in the sheet as it is and Qt
    // cannot read that value.
    QString sheet = QString::fromLatin1(STYLE_TEMPLATE);
    // Longer names first, so that "@accent" does not eat the head of "@accent_hover".
    const std::pair<const char*, const char*> colours[] = {
        {"@accent_hover", palette.accent_hover},
        {"@select_bg", palette.select_bg},
        {"@select_fg", palette.select_fg},
        {"@error", palette.error},
        {"@border", palette.border},
        {"@accent", palette.accent},
        {"@panel", palette.panel},
        {"@field", palette.field},
        {"@muted", palette.muted},
        {"@text", palette.text},
        {"@bg", palette.bg},
        {"@name", palette.name},
    };
    // The table's order counts here: with "@accent" first, "@accent_hover" would turn into
    // "#990000_hover", which is no colour. The values hold no "@", so a later pass does not touch
    // what an earlier one put in. "@name" completes the arrow paths, as in up-dark.xpm.
    for (const auto& [name, colour] : colours) {
        sheet.replace(QLatin1String(name), QLatin1String(colour));
    }
    // Not a colour of the palette, so it is filled in apart from the table: with a height of 25
    // the item rule reads "height: 25px".
    sheet.replace(QLatin1String("@row_height"),
                  QString::number(TABLE_ROW_HEIGHT) + QStringLiteral("px"));
    return sheet;
}

QPalette theme_qt_palette(const ThemePalette& palette) {
    const QColor bg(palette.bg);
    const QColor panel(palette.panel);
    const QColor field(palette.field);
    const QColor text(palette.text);
    const QColor border(palette.border);
    // setColor without a colour group sets the active, inactive and disabled groups alike, so
    // disabled widgets get no dimmed colours from this palette.
    QPalette result;
    result.setColor(QPalette::Window, bg);
    result.setColor(QPalette::WindowText, text);
    result.setColor(QPalette::Base, field);
    // The same colour as Base, as in the style sheet, so alternating rows show no stripes.
    result.setColor(QPalette::AlternateBase, field);
    result.setColor(QPalette::Text, text);
    result.setColor(QPalette::Button, panel);
    result.setColor(QPalette::ButtonText, text);
    result.setColor(QPalette::BrightText, QColor(Qt::white));
    result.setColor(QPalette::PlaceholderText, QColor(palette.muted));
    result.setColor(QPalette::Highlight, QColor(palette.select_bg));
    result.setColor(QPalette::HighlightedText, QColor(palette.select_fg));
    result.setColor(QPalette::ToolTipBase, panel);
    result.setColor(QPalette::ToolTipText, text);
    result.setColor(QPalette::Link, QColor(palette.accent));
    // The five bevel roles are not shades worked out from the button colour but reuse three theme
    // colours. In the dark theme the light edges are #111111, the middle and dark ones #2a2a2a and
    // the shadow #0b0b0b.
    result.setColor(QPalette::Light, panel);
    result.setColor(QPalette::Midlight, panel);
    result.setColor(QPalette::Mid, border);
    result.setColor(QPalette::Dark, border);
    result.setColor(QPalette::Shadow, bg);
    return result;
}

void select_base_style() {
    // The factory returns null for a style it does not know, and then the current style stays.
    // Otherwise the application takes ownership of the new style, so it is not deleted here.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
}

void apply_palette_to_application(const ThemePalette& palette) {
    // The resources come first, because the style sheet refers to the arrow images by their
    // resource paths. The QApplication must exist by now. Calling this again with another palette
    // switches the theme of a running program.
    init_theme_resources();
    QApplication::setPalette(theme_qt_palette(palette));
    qApp->setStyleSheet(theme_style_sheet(palette));
}

void set_style_role(QWidget* widget, const char* role) {
    // The role has to equal a selector's value exactly. A widget with a role that no selector
    // names keeps the plain rules of its type.
    widget->setProperty(ROLE_PROPERTY, QString::fromLatin1(role));
    // A property selector is matched when the widget is polished.
    widget->style()->unpolish(widget);
    // Polishing after the unpolish matches the rules afresh, so a spin box that takes the role
    // "Invalid.TEntry" while it is shown gets the error border, and loses it when the role changes
    // again.
    widget->style()->polish(widget);
}

}  // namespace ondrel
