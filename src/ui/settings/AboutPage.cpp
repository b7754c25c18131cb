/*
 * Builds the About page's content as one column: updates, diagnostics, feedback, then a centred
 * row of links. AboutPage gives each pane it creates a copy of its AboutSource and a function that
 * asks for a save path; the pane's buttons act through that source's callbacks and exporter. The
 * check, log, mail and export buttons are disabled from the start when what they need is absent.
 * Settings changes come back through an observer that calls load(). An export runs from
 * exportDiagnostics() to the exporter's finished signal, which re-enables the button and ends in
 * showMessage().
 */
#include "ui/settings/AboutPage.h"

#include "core/Diagnostics.h"
#include "core/L10n.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"
#include "core/DateFormat.h"
#include "model/settings/AboutInfo.h"
#include "model/settings/DiagnosticsExport.h"
#include "ui/settings/SettingsBindings.h"
#include "ui/shared/Controls.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
// Not named tr: in a widget's own functions that name is QObject::tr, which no string table answers.
QString ui(const char* key) {
    // Keys are read as UTF-8 because some hold characters beyond ASCII, such as the ellipsis in
    // "Export Diagnostics…".
    return L10n::t(QString::fromUtf8(key));
}

// The "Last Checked" row's title for the stored time of the last check.
QString lastCheckedTitle(const UserDefaults* defaults) {
    // Without settings the time counts as 0, and whatever is not above 0 reads "Last Checked:
    // Never" instead of a span reckoned from 0.
    const double last = defaults ? Settings::numberValue(*defaults, Settings::Keys::lastUpdateCheck) : 0;
    const QString when = last > 0 ? RelativeTime::numericText(Date{last}, Date::now()) : ui("Never");
    return ui("Last Checked") + QStringLiteral(": ") + when;
}
} // namespace

// The `source` parameter hides the member of the same name. Handlers that run after construction
// go through this->source, the pane's own copy, since the reference passed in may be gone by then.
AboutPane::AboutPane(const AboutSource& source, std::function<QString(const QString&)> chooser, QWidget* parent)
    : QWidget(parent), source(source), chooseExportPath(std::move(chooser)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* updates = new SettingsSection(QString(), this);
    updates->addRow(new SettingsRow(ui("Version"), QString(), 230,
                                    new ToneLabel(source.version, 12.5, QFont::Normal, ToneLabel::Tone::secondary)));
    updates->addDivider();
    auto* check = new SettingsButton(ui("Check for Updates"));
    check->setEnabled(bool(source.checkForUpdates));
    connect(check, &QAbstractButton::clicked, this, [this] {
        if (this->source.checkForUpdates)
            this->source.checkForUpdates();
    });
    lastChecked = new SettingsRow(lastCheckedTitle(source.defaults), QString(), 230, check);
    updates->addRow(lastChecked);
    updates->addDivider();
    automatic = new SettingsToggle(ui("Automatically Check for Updates"));
    updates->addRow(automatic);
    updates->addDivider();
    beta = new SettingsToggle(ui("Receive Beta Updates"),
                              ui("Beta builds include unreleased features and may be unstable. To return to stable, "
                                 "download it again from the site."));
    updates->addRow(beta);
    // Without settings both toggles are still shown, but nothing is bound to them and the time row
    // is not observed.
    if (source.defaults) {
        SettingsBindings::bindToggle(automatic, *source.defaults, Settings::Keys::checkForUpdates);
        SettingsBindings::bindToggle(beta, *source.defaults, Settings::Keys::betaUpdates);
        // The update check writes the time of each check; the row follows it while shown.
        Settings::observe(*source.defaults, Settings::Keys::lastUpdateCheck, this, [this] { load(); });
    }
    column->addWidget(updates);

    auto* diagnostics = new SettingsSection(ui("Diagnostics"), this);
    auto* diagnosticsBody = new QWidget;
    auto* diagnosticsColumn = new QVBoxLayout(diagnosticsBody);
    diagnosticsColumn->setContentsMargins(14, 11, 14, 11);
    diagnosticsColumn->setSpacing(8);
    auto* explanation = new ToneLabel(ui("Report a problem with a local log of recent events. Clipboard contents, "
                                         "keys and credentials are never logged."),
                                      11, QFont::Normal, ToneLabel::Tone::secondary);
    explanation->setWordWrap(true);
    diagnosticsColumn->addWidget(explanation);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(9);
    exporter = new SettingsButton(ui("Export Diagnostics…"));
    // Set once here; later exportDiagnostics() turns it off while an export runs and on again when
    // it finishes.
    exporter->setEnabled(source.diagnostics != nullptr);
    connect(exporter, &QAbstractButton::clicked, this, &AboutPane::exportDiagnostics);
    auto* logs = new SettingsButton(ui("Show Logs"));
    logs->setEnabled(bool(source.reveal));
    connect(logs, &QAbstractButton::clicked, this, [this] {
        if (this->source.reveal)
            this->source.reveal(this->source.logPath);
    });
    actions->addWidget(exporter);
    actions->addWidget(logs);
    // The export's message is added after this stretch, so it sits at the far end of the row, away
    // from the buttons.
    actions->addStretch(1);
    // This row has to stay the second item of the column: showMessage() finds it as item 1, after
    // the explanation.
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
    feedbackTexts->addWidget(new ToneLabel(ui("Send Feedback"), 12.5));
    auto* feedbackNote =
        new ToneLabel(ui("Email the project with a problem report."), 10.5, QFont::Normal, ToneLabel::Tone::secondary);
    feedbackNote->setWordWrap(true);
    feedbackTexts->addWidget(feedbackNote);
    feedbackLine->addLayout(feedbackTexts, 1);
    feedbackLine->addSpacing(12);
    auto* mail = new SettingsButton(ui("Open"));
    // Both are needed: without an address the link would open an empty message to nobody.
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
    // Capturing the locals by reference works because addLink is called just inside this
    // constructor. The click handler lives on with the button, so it takes `address` by value and
    // calls it at the click.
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
        // The base is copied but `name` is a bare pointer, so it must outlive the button; the
        // string literals passed below do.
        return [base, name] {
            return ReplicaSite::url(QString::fromLatin1(name), L10n::shared().effectiveLanguage(), base);
        };
    };
    addLink(ui("Terms of Use"), page("terms"));
    addLink(ui("Privacy Policy"), page("privacy"));
    // Whether the notices file exists is looked up once, while the pane is built; without it the
    // link is left out rather than shown disabled.
    if (!source.noticesPath.isEmpty() && QFile::exists(source.noticesPath))
        addLink(ui("Third-Party Licences"), [path = source.noticesPath] { return QUrl::fromLocalFile(path); });
    // With the stretch at the start of the row, this one keeps the links centred.
    linksRow->addStretch(1);
    column->addLayout(linksRow);
    column->addSpacing(10);
    column->addStretch(1);
}

// Rewrites the row's title from the stored time. The wording is relative to now, so a reload
// brings it up to date even when no new check has been made.
void AboutPane::load() {
    lastChecked->titleLabel()->setText(lastCheckedTitle(source.defaults));
}

void AboutPane::exportDiagnostics() {
    // The button alone is no guard: the exporter outlives the pane, so a pane opened during an
    // export starts with an enabled button. A click then does nothing.
    if (!source.diagnostics || source.diagnostics->isRunning())
        return;
    // Called with the proposed file name. A missing chooser gives the same empty path as a
    // cancelled one, and both leave the pane as it was.
    const QString path = chooseExportPath ? chooseExportPath(Diagnostics::defaultFileName(Date::now())) : QString();
    if (path.isEmpty())
        return;
    exporter->setEnabled(false);
    // One connection per export: the exporter outlives this content.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(source.diagnostics, &DiagnosticsExport::finished, this, [this, connection](bool ok, const QString&) {
        // The handle is shared because the handler has to hold it before connect() returns it.
        // Without this disconnect, a second export would run the first handler as well and report
        // twice. The pane is the connection's context, so closing it drops the handler.
        disconnect(*connection);
        exporter->setEnabled(true);
        showMessage(ok ? ui("Exported") : ui("Export failed"), !ok);
    });
    // Started last, so that even a finish reported from inside this call finds the handler
    // connected and the button already disabled.
    source.diagnostics->exportTo(path);
}

void AboutPane::showMessage(const QString& text, bool isError) {
    // The label is made with the first message and reused for later ones, so a new result replaces
    // the old one.
    if (!message) {
        message = new ToneLabel(QString(), 11);
        message->setObjectName(QStringLiteral("diagnosticsMessage"));
        // The export button's parent is the diagnostics body; item 1 of its layout is the row of
        // buttons.
        exporter->parentWidget()->layout()->itemAt(1)->layout()->addWidget(message);
    }
    message->setText(text);
    message->setTone(isError ? ToneLabel::Tone::red : ToneLabel::Tone::secondary);
}

AboutPage::AboutPage(AboutSource source, std::function<QString(const QString&)> chooser)
    : source(std::move(source)), chooseExportPath(std::move(chooser)) {}

QString AboutPage::title() const {
    return SettingsPanes::title(SettingsPane::about);
}

QString AboutPage::symbol() const {
    return SettingsPanes::symbol(SettingsPane::about);
}

QWidget* AboutPage::create() {
    auto chooser = chooseExportPath;
    // The fallback captures nothing, so the pane can keep its copy for as long as it needs,
    // independent of this page.
    if (!chooser) {
        chooser = [](const QString& proposed) {
            QFileDialog dialog(nullptr, L10n::t(QStringLiteral("Export Diagnostics…")), QDir::homePath() + u'/' + proposed,
                               QStringLiteral("Text (*.txt)"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setLabelText(QFileDialog::Accept, L10n::t(QStringLiteral("Export")));
            dialog.selectFile(proposed);
            // An empty string stands for a cancelled dialog, which is what exportDiagnostics()
            // tests for.
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return QString();
            return dialog.selectedFiles().first();
        };
    }
    // The pane is made without a parent, so the caller has to give it one or delete it.
    return new AboutPane(source, chooser);
}

void AboutPage::load(QWidget* content) {
    // Null or a widget of another type fails the cast and is left alone.
    if (auto* pane = qobject_cast<AboutPane*>(content))
        pane->load();
}
