/*
 * Builds the form for a sync server and runs load, save, test and set-up through a
 * SyncServerSource that answers by callback. User edits pass through formEdited, which refreshes
 * the marked problems and the rows on view; the three actions run check() first and then hold
 * `busy` until their answer arrives. `loaded` separates the first load from later work: only later
 * work is cancelled when the dialog is rejected or destroyed. The password travels apart from the
 * form, with two flags that decide whether it is passed on at all.
 */
#include "ui/settings/panes/SyncServerDialog.h"

#include "core/L10n.h"
#include "ui/shared/Controls.h"
#include "ui/shared/Dialogs.h"
#include "ui/shared/Look.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Indexed by the integer value of SyncServerForm::Field, so the order here must follow that enum,
// and a new field needs its name at the same position. The names become the object names of the
// inputs and, with a suffix, of their problem lines.
const char* const fieldNames[] = {"host", "port", "database", "user", "encryption", "rootCertificate", "peerUser",
                                  "clientCertificate", "clientKey"};

QString fieldName(SyncServerForm::Field field) {
    return QString::fromLatin1(fieldNames[int(field)]);
}

ToneLabel* wrapped(const QString& text, double pixels, ToneLabel::Tone tone) {
    auto* label = new ToneLabel(text, pixels, QFont::Normal, tone);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The parameter hides the member of the same name and has been moved from, so the body reads
// `this->parts`. Both cards are built before showShape() runs, because that reads the form back
// out of their widgets.
SyncServerDialog::SyncServerDialog(Parts parts, QWidget* parent) : QDialog(parent), parts(std::move(parts)) {
    setWindowTitle(L10n::t("Sync Server"));
    setObjectName(QStringLiteral("syncServerDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    column->addWidget(wrapped(L10n::t("Every computer you sync points at the same PostgreSQL server and login. The "
                                 "password is kept in the keychain."),
                              11.5, ToneLabel::Tone::secondary));
    column->addWidget(buildServerCard());
    column->addWidget(buildSecurityCard());

    status = wrapped(QString(), 11.5, ToneLabel::Tone::secondary);
    status->setObjectName(QStringLiteral("status"));
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status->hide();
    column->addWidget(status);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    test = new SettingsButton(L10n::t("Test Connection"));
    setUp = new SettingsButton(L10n::t("Set Up Database"));
    setUp->hide();
    cancelAction = new SettingsButton(L10n::t("Cancel"));
    saveAction = new SettingsButton(L10n::t("Save"), SettingsButton::Style::prominent);
    buttons->addWidget(test);
    buttons->addWidget(setUp);
    buttons->addStretch(1);
    buttons->addWidget(cancelAction);
    buttons->addWidget(saveAction);
    column->addLayout(buttons);
    connect(test, &QAbstractButton::clicked, this, &SyncServerDialog::testConnection);
    connect(setUp, &QAbstractButton::clicked, this, &SyncServerDialog::setUpDatabase);
    connect(cancelAction, &QAbstractButton::clicked, this, &SyncServerDialog::reject);
    connect(saveAction, &QAbstractButton::clicked, this, &SyncServerDialog::save);

    setMinimumWidth(520);
    showShape();
    // Nothing can be saved before the stored settings are shown, so nothing is saved over them unseen.
    setBusy(true);
    // Without a source the dialog stays busy, with Test Connection and Save disabled.
    if (!this->parts.source)
        return;
    // The answer may come after the dialog is gone; the QPointer is null by then and the callback
    // returns without touching it.
    QPointer<SyncServerDialog> self(this);
    this->parts.source->load([self](const SyncServerSource::Loaded& loaded) {
        if (!self)
            return;
        self->edit(loaded.form);
        self->passwordReadable = loaded.passwordReadable;
        self->password->setText(loaded.password);
        // The inputs can be typed in while the load runs. The stored password has just replaced
        // anything typed there, so the mark of an edit goes too.
        self->passwordEdited = false;
        if (!loaded.passwordReadable) {
            self->password->setPlaceholderText(L10n::t("Not read: the keychain is unavailable"));
            self->setMessage(L10n::t("The keychain could not be read. A password typed here replaces the stored one."),
                             true);
        }
        // From here on, being busy means a save, test or set-up, which reject() and the destructor
        // may cancel.
        self->loaded = true;
        self->setBusy(false);
    });
}

// Covers a dialog destroyed in the middle of an operation without passing through reject(), which
// clears `busy` and so prevents a second cancel here.
SyncServerDialog::~SyncServerDialog() {
    if (busy && loaded && parts.source)
        parts.source->cancel();
}

// Lays out title and control side by side, with a hidden red line under the control. That line is
// registered under `field` for showProblems() and problem(), so a field gets one row only: a
// second would replace the first one's entry. `rowOut` hands the row to callers that later show
// and hide it.
QWidget* SyncServerDialog::fieldRow(const QString& title, QWidget* control, Field field, QWidget** rowOut) {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(14, 8, 14, 8);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    auto* label = new ToneLabel(title, 12.5, QFont::Normal, ToneLabel::Tone::primary);
    label->setFixedWidth(130);
    // A long title in another language wraps rather than being cut.
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, Qt::AlignVCenter);
    grid->addWidget(control, 0, 1);
    auto* problemLine = wrapped(QString(), 10.5, ToneLabel::Tone::red);
    problemLine->setObjectName(fieldName(field) + QStringLiteral("Problem"));
    problemLine->hide();
    grid->addWidget(problemLine, 1, 1);
    grid->setColumnStretch(1, 1);
    problemLines.insert(field, problemLine);
    if (rowOut)
        *rowOut = row;
    return row;
}

namespace {
QLineEdit* lineEdit(const QString& name, const QString& placeholder = QString()) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    return edit;
}
} // namespace

// Every input but the password goes into `fields`, where form() and edit() look it up.
QWidget* SyncServerDialog::buildServerCard() {
    auto* card = new SettingsSection(L10n::t("Server"));
    const auto add = [&](Field field, const QString& title, const QString& placeholder) {
        QLineEdit* edit = lineEdit(fieldName(field), placeholder);
        fields.insert(field, edit);
        // textEdited fires for the user's typing but not for setText(), so edit() can fill all
        // inputs and run formEdited() once at the end, not on half-filled forms.
        connect(edit, &QLineEdit::textEdited, this, &SyncServerDialog::formEdited);
        return fieldRow(title, new SettingsFieldBox(edit), field);
    };
    card->addRow(add(Field::host, L10n::t("Host"), L10n::t("sync.example.org or /run/postgresql")));
    card->addDivider();
    card->addRow(add(Field::port, L10n::t("Port"), QStringLiteral("5432")));
    card->addDivider();
    card->addRow(add(Field::database, L10n::t("Database"), QStringLiteral("sorvanta_sync")));
    card->addDivider();
    card->addRow(add(Field::user, L10n::t("Login"), QString()));
    card->addDivider();

    password = lineEdit(QStringLiteral("password"), L10n::t("None: ~/.pgpass is used"));
    password->setEchoMode(QLineEdit::Password);
    // The password has no Field and no problem line; instead it records that it was typed, which
    // passwordToUse() needs when the keychain could not be read.
    connect(password, &QLineEdit::textEdited, this, [this] {
        passwordEdited = true;
        formEdited();
    });
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 8, 14, 8);
    line->setSpacing(12);
    auto* label = new ToneLabel(L10n::t("Password"), 12.5, QFont::Normal, ToneLabel::Tone::primary);
    label->setFixedWidth(130);
    label->setWordWrap(true);
    line->addWidget(label);
    line->addWidget(new SettingsFieldBox(password), 1);
    card->addRow(row);
    return card;
}

// The first row is always on view. Those below are added with a divider and kept as members where
// showShape() has to switch them.
QWidget* SyncServerDialog::buildSecurityCard() {
    auto* card = new SettingsSection(L10n::t("Security"));
    encryption = new QComboBox;
    encryption->setObjectName(QStringLiteral("encryption"));
    // As high as the text fields, so every row of both cards is as high as the others.
    encryption->setFixedHeight(28);
    // The positions carry meaning: form() reads index 1 as unencrypted, edit() sets it, and
    // showShape() disables that item. Reordering the items means changing all three.
    encryption->addItem(L10n::t("TLS, Certificate and Name Checked"));
    encryption->addItem(L10n::t("None (This Computer Only)"));
    // Activated fires on a user's choice only, so formEdited() can set the index back to TLS
    // without calling itself again.
    connect(encryption, &QComboBox::activated, this, &SyncServerDialog::formEdited);
    auto* encryptionBox = new QWidget;
    auto* encryptionColumn = new QVBoxLayout(encryptionBox);
    encryptionColumn->setContentsMargins(0, 0, 0, 0);
    encryptionColumn->setSpacing(4);
    encryptionColumn->addWidget(encryption);
    encryptionText = wrapped(QString(), 10.5, ToneLabel::Tone::secondary);
    encryptionText->setObjectName(QStringLiteral("encryptionNote"));
    encryptionColumn->addWidget(encryptionText);
    card->addRow(fieldRow(L10n::t("Encryption"), encryptionBox, Field::encryption));

    roots = new QComboBox;
    roots->setObjectName(QStringLiteral("roots"));
    roots->setFixedHeight(28);
    // form() casts the index straight to SyncServerForm::Roots and edit() casts back, so these
    // items must stay in the order of that enum's values.
    roots->addItem(L10n::t("PostgreSQL's Own (~/.postgresql/root.crt)"));
    roots->addItem(L10n::t("System Certificates"));
    roots->addItem(L10n::t("Certificate File"));
    connect(roots, &QComboBox::activated, this, &SyncServerDialog::formEdited);
    rootsRow = new QWidget;
    auto* rootsLine = new QHBoxLayout(rootsRow);
    rootsLine->setContentsMargins(14, 8, 14, 8);
    rootsLine->setSpacing(12);
    auto* rootsLabel = new ToneLabel(L10n::t("Trusted Roots"), 12.5, QFont::Normal, ToneLabel::Tone::primary);
    rootsLabel->setFixedWidth(130);
    rootsLabel->setWordWrap(true);
    rootsLine->addWidget(rootsLabel);
    rootsLine->addWidget(roots, 1);
    addDividedRow(card, rootsRow);

    const auto fileRow = [&](Field field, const QString& title, const QString& chooserTitle, QWidget** rowOut) {
        QLineEdit* edit = lineEdit(fieldName(field));
        fields.insert(field, edit);
        connect(edit, &QLineEdit::textEdited, this, &SyncServerDialog::formEdited);
        auto* box = new QWidget;
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new SettingsFieldBox(edit), 1);
        auto* choose = new SettingsButton(L10n::t("Choose…"));
        choose->setObjectName(fieldName(field) + QStringLiteral("Choose"));
        // `edit` and `chooserTitle` are captured by value, because the click comes long after this
        // function's locals are gone.
        connect(choose, &QAbstractButton::clicked, this, [this, edit, chooserTitle] { chooseInto(edit, chooserTitle); });
        line->addWidget(choose);
        return fieldRow(title, box, field, rowOut);
    };
    addDividedRow(card, fileRow(Field::rootCertificate, L10n::t("Root Certificate"), L10n::t("Choose the Root Certificate"),
                                &rootFileRow));
    addDividedRow(card, fileRow(Field::clientCertificate, L10n::t("Client Certificate"), L10n::t("Choose the Client Certificate"),
                                &clientCertRow));
    addDividedRow(card, fileRow(Field::clientKey, L10n::t("Client Key"), L10n::t("Choose the Client Key"), &clientKeyRow));

    QLineEdit* peer = lineEdit(fieldName(Field::peerUser), QStringLiteral("postgres"));
    fields.insert(Field::peerUser, peer);
    connect(peer, &QLineEdit::textEdited, this, &SyncServerDialog::formEdited);
    addDividedRow(card, fieldRow(L10n::t("Socket Owner"), new SettingsFieldBox(peer), Field::peerUser, &peerRow));
    return card;
}

// Rows that showRow() switches have to be added here, or their divider is not found and stays
// behind when the row is hidden.
void SyncServerDialog::addDividedRow(SettingsSection* card, QWidget* row) {
    auto* divider = new SettingsDivider;
    card->addRow(divider);
    card->addRow(row);
    rowDividers.insert(row, divider);
}

void SyncServerDialog::showRow(QWidget* row, bool shown) {
    row->setVisible(shown);
    // Every row of this card but the first comes and goes with the divider above it.
    if (QWidget* divider = rowDividers.value(row))
        divider->setVisible(shown);
}

void SyncServerDialog::chooseInto(QLineEdit* edit, const QString& title) {
    const QString chosen = Dialogs::chooseOpenFile(this, title);
    // An empty path means nothing was chosen, and the field keeps its text.
    if (chosen.isEmpty())
        return;
    edit->setText(chosen);
    // setText() does not emit textEdited, so the refresh that typing would cause is started by
    // hand.
    formEdited();
}

// Reads the widgets afresh on each call. Hidden rows are read too: a certificate path typed under
// TLS is still in the result after switching to unencrypted, and is back on view when TLS returns.
// Both cards must exist, since the looked-up inputs are dereferenced without a test.
SyncServerForm SyncServerDialog::form() const {
    SyncServerForm f;
    f.host = fields[Field::host]->text().trimmed();
    f.port = fields[Field::port]->text().trimmed();
    // Database and login are taken exactly as typed, while the other texts are trimmed: \" db1 \"
    // stays as it is here but would become \"db1\" as a host.
    f.database = fields[Field::database]->text();
    f.user = fields[Field::user]->text();
    f.unencrypted = encryption->currentIndex() == 1;
    f.roots = SyncServerForm::Roots(roots->currentIndex());
    f.rootFile = fields[Field::rootCertificate]->text().trimmed();
    f.peerUser = fields[Field::peerUser]->text().trimmed();
    f.clientCertificate = fields[Field::clientCertificate]->text().trimmed();
    f.clientKey = fields[Field::clientKey]->text().trimmed();
    return f;
}

void SyncServerDialog::edit(const SyncServerForm& f) {
    fields[Field::host]->setText(f.host);
    fields[Field::port]->setText(f.port);
    fields[Field::database]->setText(f.database);
    fields[Field::user]->setText(f.user);
    encryption->setCurrentIndex(f.unencrypted ? 1 : 0);
    roots->setCurrentIndex(int(f.roots));
    fields[Field::rootCertificate]->setText(f.rootFile);
    fields[Field::peerUser]->setText(f.peerUser);
    fields[Field::clientCertificate]->setText(f.clientCertificate);
    fields[Field::clientKey]->setText(f.clientKey);
    // Runs after all inputs are set, because whether the unencrypted choice may stand is judged on
    // the whole form. A form that asks for it without being allowed to ends up on TLS.
    formEdited();
}

// Counts as typing, so the text is passed on even when the keychain could not be read.
void SyncServerDialog::setPassword(const QString& text) {
    password->setText(text);
    passwordEdited = true;
    formEdited();
}

QLineEdit* SyncServerDialog::field(Field f) const {
    return fields.value(f);
}

QString SyncServerDialog::problem(Field f) const {
    ToneLabel* line = problemLines.value(f);
    // isHidden() asks about the line itself. isVisible() would also be false while the dialog is
    // not on screen, and a marked problem would be missed.
    return line && !line->isHidden() ? line->text() : QString();
}

QString SyncServerDialog::message() const {
    return status->isHidden() ? QString() : status->text();
}

void SyncServerDialog::formEdited() {
    // A server that is not this computer is never reached unencrypted: the choice goes back to TLS.
    SyncServerForm f = form();
    if (f.unencrypted && !f.unencryptedAllowed())
        encryption->setCurrentIndex(0);
    // The offer belonged to the form that was tested; after an edit a new test has to make it
    // again.
    setUp->hide();
    // A problem shown stays until the field it names is right again.
    QList<SyncServerForm::Problem> still;
    // Reads the form again, since `f` was taken before the encryption choice may have gone back to
    // TLS.
    const QList<SyncServerForm::Problem> now = form().problems();
    for (const auto& p : now) {
        if (!problem(p.field).isEmpty())
            still.append(p);
    }
    // Must follow the loop, because showProblems() clears the very lines that problem() reads
    // there. If host and port were marked and the host is now right, only the port stays marked; a
    // database that has just become wrong waits for the next check().
    showProblems(still);
    showShape();
}

// Changes only what is on view or can be chosen, never the values, so it can run after any edit.
void SyncServerDialog::showShape() {
    const SyncServerForm f = form();
    auto* model = qobject_cast<QStandardItemModel*>(encryption->model());
    if (model)
        model->item(1)->setEnabled(f.unencryptedAllowed());
    encryptionText->setText(f.encryptionNote());
    encryptionText->setVisible(!encryptionText->text().isEmpty());
    showRow(rootsRow, !f.unencrypted);
    showRow(rootFileRow, !f.unencrypted && f.roots == SyncServerForm::Roots::file);
    showRow(clientCertRow, !f.unencrypted);
    showRow(clientKeyRow, !f.unencrypted);
    // The socket's owner matters only for an unencrypted connection through a socket folder. The
    // certificate rows need TLS, so they and this row are never shown together.
    showRow(peerRow, f.unencrypted && f.place() == SyncServerForm::Place::socketFolder);
}

// Replaces the whole set of marks: an empty list clears them all. Where two problems name the same
// field, the later text wins. Each field passed in needs a line made by fieldRow().
void SyncServerDialog::showProblems(const QList<SyncServerForm::Problem>& problems) {
    for (auto it = problemLines.begin(); it != problemLines.end(); ++it) {
        it.value()->clear();
        it.value()->hide();
    }
    for (const auto& p : problems) {
        ToneLabel* line = problemLines.value(p.field);
        line->setText(p.text);
        line->show();
    }
}

bool SyncServerDialog::check() {
    const QList<SyncServerForm::Problem> problems = form().problems();
    showProblems(problems);
    if (problems.isEmpty())
        return true;
    setMessage(L10n::t("Correct the marked fields; nothing was saved."), true);
    // Encryption can be marked but is not in `fields`, so when it comes first the focus stays
    // where it was.
    if (QLineEdit* first = fields.value(problems.first().field))
        first->setFocus();
    return false;
}

// No value and an empty text are different answers. Unread and untouched gives no value; unread
// with \"abc\" typed gives \"abc\"; a readable password that the user cleared gives an empty text.
std::optional<QString> SyncServerDialog::passwordToUse() const {
    // An unread keychain is left alone unless a password was typed.
    if (!passwordReadable && !passwordEdited)
        return std::nullopt;
    return password->text();
}

// Cancel is left enabled, so running work can be broken off. The inputs stay open as well; the
// source was given the form as it stood at the call.
void SyncServerDialog::setBusy(bool on) {
    busy = on;
    test->setEnabled(!on);
    setUp->setEnabled(!on);
    saveAction->setEnabled(!on);
}

// An empty text hides the line, which is how a finished or cancelled operation removes its
// progress message.
void SyncServerDialog::setMessage(const QString& text, bool isError) {
    error = isError;
    status->setText(text);
    status->setTone(isError ? ToneLabel::Tone::red : ToneLabel::Tone::secondary);
    status->setVisible(!text.isEmpty());
}

void SyncServerDialog::save() {
    // The method is public, so it can be called while its button is disabled; the guard keeps a
    // second operation from starting.
    if (busy || !parts.source)
        return;
    if (!check())
        return;
    setBusy(true);
    setMessage(L10n::t("Saving…"), false);
    QPointer<SyncServerDialog> self(this);
    parts.source->save(form(), passwordToUse(), [self](const SyncServerSource::SaveOutcome& outcome) {
        if (!self)
            return;
        // Comes before either outcome: after a failure the buttons work again for another try, and
        // after a success the destructor finds nothing to cancel.
        self->setBusy(false);
        if (!outcome.saved) {
            self->setMessage(outcome.failure, true);
            return;
        }
        self->setMessage(QString(), false);
        // Listeners connected directly run while the dialog is still open, before accept() closes
        // it.
        Q_EMIT self->saved();
        self->accept();
    });
}

void SyncServerDialog::testConnection() {
    if (busy || !parts.source)
        return;
    if (!check())
        return;
    // save() has no such stop, so an empty form that passes check() can be saved but not tested.
    if (form().isEmpty()) {
        setMessage(L10n::t("Enter a server to test."), true);
        return;
    }
    setBusy(true);
    setMessage(L10n::t("Connecting…"), false);
    QPointer<SyncServerDialog> self(this);
    parts.source->test(form(), passwordToUse(), [self](const SyncServerSource::TestOutcome& outcome) {
        if (self)
            self->showOutcome(outcome);
    });
}

void SyncServerDialog::setUpDatabase() {
    if (busy || !parts.source || !check())
        return;
    setBusy(true);
    setMessage(L10n::t("Setting up the database…"), false);
    QPointer<SyncServerDialog> self(this);
    // The answer has the same type as a test's, so showOutcome() reports both.
    parts.source->setUp(form(), passwordToUse(), [self](const SyncServerSource::TestOutcome& outcome) {
        if (self)
            self->showOutcome(outcome);
    });
}

void SyncServerDialog::showOutcome(const SyncServerSource::TestOutcome& outcome) {
    setBusy(false);
    using R = SyncServerSource::TestOutcome::Result;
    // Set Up Database appears for this one result and disappears again on any other, including a
    // successful set-up.
    setUp->setVisible(outcome.result == R::needsSetUp);
    switch (outcome.result) {
    case R::connected:
        setMessage(outcome.message, false);
        // Has to follow setMessage(), which sets the secondary tone for everything that is not an
        // error.
        status->setTone(ToneLabel::Tone::accentDeep);
        break;
    case R::needsSetUp:
    case R::failed:
        setMessage(outcome.message, true);
        break;
    case R::cancelled:
        setMessage(QString(), false);
        break;
    }
}

// An owner at 100,100 of 800 by 600 and a size of 520 by 400 give 240,200. Within a free area of
// 1000 by 500 at 0,0 the bottom edge allows y = 100 at most, so the result is 240,100.
QPoint centredOver(const QRect& owner, const QSize& size, const QRect& available) {
    QPoint at(owner.x() + (owner.width() - size.width()) / 2, owner.y() + (owner.height() - size.height()) / 2);
    if (available.isEmpty())
        return at;
    // The far edges first, so a window larger than the screen keeps its top-left corner on it.
    at.setX(std::max(std::min(at.x(), available.x() + available.width() - size.width()), available.x()));
    at.setY(std::max(std::min(at.y(), available.y() + available.height() - size.height()), available.y()));
    return at;
}

void SyncServerDialog::placeOver(const QWidget* owner) {
    // Must come first, as the centring below uses size(). With no screen the empty rectangle
    // leaves the position unlimited.
    adjustSize();
    const QWidget* window = owner->window();
    const QScreen* screen = window->screen();
    move(centredOver(window->frameGeometry(), size(), screen ? screen->availableGeometry() : QRect()));
}

// Escape and closing the window arrive here as well as the Cancel button. A load still running is
// not cancelled; its callback checks for the dialog itself.
void SyncServerDialog::reject() {
    if (busy && loaded && parts.source)
        parts.source->cancel();
    // Cleared so that the destructor does not cancel the same operation again.
    busy = false;
    QDialog::reject();
}
