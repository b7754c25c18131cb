/*
 * Turns upload failures into text for the user. Transport errors are first mapped to an
 * ImageHostError, whose description combines a translated sentence with the stored number or text.
 * imageHostFailureText does the last step for a caught exception of whatever type, so callers need
 * not tell the types apart.
 */
#include "services/hosting/ImageHostError.h"

#include "core/L10n.h"
#include "core/store/Database.h"
#include "services/hosting/SigV4Signer.h"

#include <algorithm>

ImageHostError ImageHostError::invalidResponse() {
    return network(L10n::t(QStringLiteral("The storage service returned an invalid response.")));
}

// Only the refusal of plain HTTP keeps a kind of its own; the others become network errors that
// carry just the message.
ImageHostError ImageHostError::mapTransport(const TransportError& error) {
    if (error.kind == TransportError::Kind::insecureRefused)
        return insecureTransport();
    return network(error.message);
}

// The meaning of errorNumber depends on the kind: bytes for tooLarge, the status shown in
// parentheses for http and publicReadUnavailable.
QString ImageHostError::localizedDescription() const {
    switch (errorKind) {
    case Kind::tooLarge: {
        // Whole megabytes, rounded down but at least 1: 26214400 bytes show as 25 MB, and 500000
        // as 1 MB instead of 0.
        const qint64 megabytes = std::max<qint64>(1, errorNumber / 1048576);
        return L10n::t(QStringLiteral("That picture is too large to upload.")) + QStringLiteral(" (") +
               QString::number(megabytes) + QStringLiteral(" MB)");
    }
    case Kind::http: {
        QString message = L10n::t(QStringLiteral("The storage service rejected the upload.")) + QStringLiteral(" (") +
                          QString::number(errorNumber) + u')';
        if (!errorText.isEmpty())
            message += QStringLiteral(": ") + errorText;
        return message;
    }
    case Kind::publicReadUnavailable:
        return L10n::t(QStringLiteral("Uploaded, but the public link is not readable.")) + QStringLiteral(" (") +
               QString::number(errorNumber) + u')';
    case Kind::network:
        return errorText;
    case Kind::cleanupRequired:
        // The placeholder is %@, which arg() does not know, hence replace().
        return L10n::t(QStringLiteral("A test object could not be removed. Clean it up in Image Hosting settings: %@"))
            .replace(QStringLiteral("%@"), errorText);
    case Kind::notConfigured:
        return L10n::t(QStringLiteral("Finish the image hosting settings first."));
    case Kind::missingImage:
        return L10n::t(QStringLiteral("The picture is no longer on disk."));
    case Kind::insecureTransport:
        return L10n::t(QStringLiteral("The plain HTTP request was refused. Use HTTPS, or an address on this computer."));
    }
    return QString();
}

QString ImageHostCancelled::localizedDescription() const {
    return L10n::t(QStringLiteral("Cancelled."));
}

// Rethrowing is how the type inside an exception_ptr is recovered. The pointer must not be null.
// Types not listed end in the general message, so nothing escapes through the catch blocks for
// want of a match.
QString imageHostFailureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ImageHostError& e) {
        return e.localizedDescription();
    } catch (const SigV4Signer::Failure& e) {
        return e.localizedDescription();
    } catch (const DatabaseError& e) {
        return e.localizedDescription();
    } catch (const ImageHostCancelled& e) {
        return e.localizedDescription();
    } catch (const ImageHostFileError& e) {
        return e.localizedDescription();
    } catch (...) {
        return L10n::t(QStringLiteral("The upload failed."));
    }
}
