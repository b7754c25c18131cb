/*
 * Builds the settings content for version, update checks, diagnostics export, feedback and links,
 * all in the constructor, from the values and callbacks kept in source. A missing callback or
 * exporter turns its button off. Bindings tie the switches to the stored settings, and an observer
 * rewrites the row with the last check's time. An export goes from the save dialog to the
 * exporter, whose finished signal turns the button back on and puts the outcome in a message line.
 */
#include "ui/settings/panes/AboutPane.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/DateFormat.h"
#include "model/settings/AboutInfo.h"
#include "model/settings/DiagnosticsExport.h"
#include "ui/settings/SettingsBindings.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"

#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
// The "Last Checked" row's title for the stored time of the last check.
QString lastCheckedTitle(const UserDefaults* defaults) {
    // Without defaults the time reads as 0, and 0 or less gives "Last Checked: Never". A positive
    // value is worded relative to now, so the text is right for the moment of the call and ages
    // until the next one.
    const double last = defaults ? Settings::numberValue(*defaults, Settings::Keys::lastUpdateCheck) : 0;
    const QString when = last > 0 ? RelativeTime::numericText(Date{last}, Date::now()) : L10n::t("Never");
    return L10n::t("Last Checked") + QStringLiteral(": ") + when;
}
} // namespace

AboutPane::AboutPane(Parts parts, QWidget* parent) : QWidget(parent), source(std::move(parts)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* updates = new SettingsSection(QString(), this);
    updates->addRow(new SettingsRow(L10n::t("Version"), QString(), 230,
                                    new ToneLabel(source.version, 12.5, QFont::Normal, ToneLabel::Tone::secondary)));
    updates->addDivider();
    auto* check = new SettingsButton(L10n::t("Check for Updates"));
    check->setEnabled(bool(source.checkForUpdates));
    connect(check, &QAbstractButton::clicked, this, [this] {
        if (this->source.checkForUpdates)
            this->source.checkForUpdates();
    });
    lastChecked = new SettingsRow(lastCheckedTitle(source.defaults), QString(), 230, check);
    updates->addRow(lastChecked);
    updates->addDivider();
    // A build that names no update feed has nothing to check: its switches say so and stay off, and the
    // settings keep what the person chose.
    const bool canCheck = !source.canCheckForUpdates || source.canCheckForUpdates();
    automatic = new SettingsToggle(L10n::t("Automatically Check for Updates"),
                                   canCheck ? QString()
                                            : L10n::t("Nothing to check: this build of Sorvanta names no update feed."));
    updates->addRow(automatic);
    updates->addDivider();
    beta = new SettingsToggle(L10n::t("Receive Beta Updates"),
                              L10n::t("Beta builds include unreleased features and may be unstable. To return to stable, "
                                 "download it again from the site."));
    updates->addRow(beta);
    // Nothing is bound in this case, so turning the switches off here never reaches the stored
    // values.
    if (!canCheck) {
        for (SettingsToggle* toggle : {automatic, beta}) {
            toggle->setOn(false);
            toggle->setEnabled(false);
        }
    }
    if (source.defaults) {
        if (canCheck) {
            SettingsBindings::bindToggle(automatic, *source.defaults, Settings::Keys::checkForUpdates);
            SettingsBindings::bindToggle(beta, *source.defaults, Settings::Keys::betaUpdates);
        }
        // The update check writes the time of each check; the row follows it while shown.
        Settings::observe(*source.defaults, Settings::Keys::lastUpdateCheck, this, [this] { showLastChecked(); });
    }
    column->addWidget(updates);

    auto* diagnostics = new SettingsSection(L10n::t("Diagnostics"), this);
    auto* diagnosticsBody = new QWidget;
    auto* diagnosticsColumn = new QVBoxLayout(diagnosticsBody);
    diagnosticsColumn->setContentsMargins(14, 11, 14, 11);
    diagnosticsColumn->setSpacing(8);
    auto* explanation = new ToneLabel(L10n::t("Report a problem with a local log of recent events. Clipboard contents, "
                                         "keys and credentials are never logged."),
                                      11, QFont::Normal, ToneLabel::Tone::secondary);
    explanation->setWordWrap(true);
    diagnosticsColumn->addWidget(explanation);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(9);
    exporter = new SettingsButton(L10n::t("Export Diagnostics…"));
    exporter->setEnabled(source.diagnostics != nullptr);
    connect(exporter, &QAbstractButton::clicked, this, &AboutPane::exportDiagnostics);
    auto* logs = new SettingsButton(L10n::t("Show Logs"));
    logs->setEnabled(bool(source.reveal));
    connect(logs, &QAbstractButton::clicked, this, [this] {
        if (this->source.reveal)
            this->source.reveal(this->source.logPath);
    });
    actions->addWidget(exporter);
    actions->addWidget(logs);
    actions->addStretch(1);
    diagnosticsColumn->addLayout(actions);
    diagnostics->addRow(diagnosticsBody);
    column->addWidget(diagnostics);

    auto* feedback = new SettingsSection(QString(), this);
    auto* feedbackBody = new QWidget;
    auto* feedbackLine = new QHBoxLayout(feedbackBody);
    feedbackLine->setContentsMargins(14, 11, 14, 11);
    feedbackLine->setSpacing(14);
    auto* feedbackTexts = new QVBoxLayout;
    feedbackTexts->setSpacing(3);
    feedbackTexts->addWidget(new ToneLabel(L10n::t("Send Feedback"), 12.5));
    auto* feedbackNote =
        new ToneLabel(L10n::t("Email the project with a problem report."), 10.5, QFont::Normal, ToneLabel::Tone::secondary);
    feedbackNote->setWordWrap(true);
    feedbackTexts->addWidget(feedbackNote);
    feedbackLine->addLayout(feedbackTexts, 1);
    feedbackLine->addSpacing(12);
    auto* mail = new SettingsButton(L10n::t("Open"));
    // Needs an opener and an address: with an empty address the link would start
    // "mailto:?subject=", a message to nobody.
    mail->setEnabled(bool(source.open) && !source.supportAddress.isEmpty());
    connect(mail, &QAbstractButton::clicked, this, [this] {
        if (this->source.open)
            this->source.open(QUrl(QStringLiteral("mailto:") + this->source.supportAddress +
                                   QStringLiteral("?subject=Sorvanta%20feedback")));
    });
    feedbackLine->addWidget(mail, 0, Qt::AlignTop);
    feedback->addRow(feedbackBody);
    column->addWidget(feedback);

    auto* linksRow = new QHBoxLayout;
    linksRow->setContentsMargins(0, 10, 0, 10);
    linksRow->setSpacing(18);
    linksRow->addStretch(1);
    // Captures by reference, so it may be called only while the constructor runs. The click
    // handler inside copies address and calls it at each click. Links stand in linkButtons in the
    // order of the calls.
    const auto addLink = [&](const QString& title, std::function<QUrl()> address) {
        auto* link = new SettingsButton(title, SettingsButton::Style::link);
        connect(link, &QAbstractButton::clicked, this, [this, address] {
            if (this->source.open)
                this->source.open(address());
        });
        linksRow->addWidget(link);
        linkButtons << link;
    };
    // The language is read at the click, so a language change since the pane was built counts.
    const auto page = [base = source.siteBase](const char* name) {
        // The returned function outlives the constructor, so it copies base and name. The latter
        // is only a pointer: pass a string literal or other text that lives as long as the pane.
        return [base, name] {
            return ReplicaSite::url(QString::fromLatin1(name), L10n::shared().effectiveLanguage(), base);
        };
    };
    addLink(L10n::t("Terms of Use"), page("terms"));
    addLink(L10n::t("Privacy Policy"), page("privacy"));
    // The file is looked for once, while building: with no path or no file, linkButtons holds two
    // entries instead of three.
    if (!source.noticesPath.isEmpty() && QFile::exists(source.noticesPath))
        addLink(L10n::t("Third-Party Licences"), [path = source.noticesPath] { return QUrl::fromLocalFile(path); });
    linksRow->addStretch(1);
    column->addLayout(linksRow);
    column->addSpacing(10);
    column->addStretch(1);
}

// Only the title changes; the row and its button stay. The observer that calls this is set up
// after lastChecked is created.
void AboutPane::showLastChecked() {
    lastChecked->titleLabel()->setText(lastCheckedTitle(source.defaults));
}

// The guard allows one export at a time, because finished does not say here which export it
// answers. The order is fixed: ask for a path, turn the button off, connect, then start. A
// cancelled dialog leaves before anything has to be undone.
void AboutPane::exportDiagnostics() {
    if (!source.diagnostics || source.diagnostics->isRunning())
        return;
    Dialogs::SaveFile file;
    file.title = L10n::t("Export Diagnostics…");
    file.proposedName = Diagnostics::defaultFileName(Date::now());
    file.filter = QStringLiteral("Text (*.txt)");
    file.acceptLabel = L10n::t("Export");
    file.selectProposed = true;
    // Over the settings window, so the window knows a question is open and keeps this pane until it is answered.
    const QString path = Dialogs::chooseSaveFile(window(), file);
    if (path.isEmpty())
        return;
    exporter->setEnabled(false);
    // One connection per export: the exporter outlives this content.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(source.diagnostics, &DiagnosticsExport::finished, this, [this, connection](bool ok, const QString&) {
        // Without this, handlers would pile up and the second export would run two of them. The
        // connection is shared through a pointer because its value is assigned only after the
        // lambda has been made.
        disconnect(*connection);
        exporter->setEnabled(true);
        showMessage(ok ? L10n::t("Exported") : L10n::t("Export failed"), !ok);
    });
    // Comes after the connect, so even a finished signal sent during this call finds its handler.
    // If the pane is destroyed first, Qt drops the connection with it.
    source.diagnostics->exportTo(path);
}

// The label is created at the first result and reused after that, so a success after a failure
// replaces the red text with one in the secondary tone.
void AboutPane::showMessage(const QString& text, bool isError) {
    if (!message) {
        message = new ToneLabel(QString(), 11);
        message->setObjectName(QStringLiteral("diagnosticsMessage"));
        // Finds the button row by position: the button's parent is the diagnostics body, whose
        // column holds the explanation at index 0 and the row at index 1. Adding anything above
        // that row means changing the index. The label lands after the row's stretch, at its far
        // end.
        exporter->parentWidget()->layout()->itemAt(1)->layout()->addWidget(message);
    }
    message->setText(text);
    message->setTone(isError ? ToneLabel::Tone::red : ToneLabel::Tone::secondary);
}
