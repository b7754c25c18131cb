/*
 * Plays the image host's storage in memory and calls back on the caller's own thread, so model
 * tests need no waiting. Saves, clears and upload lists answer before the call returns, and so
 * does a load unless it is held. A probe leaves its callback for the test to call, while deletions
 * queue until finishOne() ends the oldest. Ending one changes the records, which the next upload
 * list then reports.
 */
#pragma once

#include "model/settings/ImageHostSource.h"

#include <algorithm>
#include <deque>
#include <utility>

// Answers on demand: each call waits in a queue until the test lets it go.
class FakeHostSource : public ImageHostSource {
public:
    void load(std::function<void(Loaded)> done) override {
        if (holdLoad)
            heldLoad = std::move(done);
        else
            done(stored);
    }
    // Answers a load held back, as the keychain answers a while after the pane is made.
    void answerLoad() { std::exchange(heldLoad, {})(stored); }
    // A failing keychain still counts the attempt but leaves the stored configuration as it was.
    void save(const ImageHostConfig& config, std::function<void(bool)> done) override {
        ++saves;
        if (keychainWorks)
            stored.config = config;
        done(keychainWorks);
    }
    void clear(std::function<void(bool)> done) override {
        stored.config = ImageHostConfig();
        done(true);
    }
    void probe(const ImageHostConfig&, std::function<void(ProbeOutcome)> done) override {
        ++probes;
        probeAnswer = std::move(done);
    }
    void uploads(std::function<void(Uploads)> done) override {
        Uploads answer;
        for (const UploadRecord& r : records) {
            ++answer.count;
            answer.bytes += r.byteSize;
        }
        answer.records = records;
        done(answer);
    }
    void remove(const UploadRecord& record, const ImageHostConfig&, std::shared_ptr<const CancelFlag> cancel,
                std::function<void(bool)> done) override {
        inFlight.push_back({record, std::move(cancel), std::move(done)});
        // Keeps the peak, so a brief excess over the limit shows even after the queue has drained.
        maxInFlight = std::max(maxInFlight, int(inFlight.size()));
    }
    // Ends the oldest deletion in flight.
    void finishOne(bool succeeded) {
        // Needs a deletion in flight. The entry leaves the queue before its callback runs, because
        // the callback may start the next deletion at once: three drop to two and return to three,
        // where a later pop would record a peak of four.
        Pending next = std::move(inFlight.front());
        inFlight.pop_front();
        // The flag is read when the deletion ends, so a cancel made after it started still turns a
        // success into a failure and keeps the record.
        const bool deleted = succeeded && !next.cancel->isCancelled();
        if (deleted)
            records.removeIf([&](const UploadRecord& r) { return r.id == next.record.id; });
        else
            for (UploadRecord& r : records)
                if (r.id == next.record.id)
                    r.state = UploadObjectState::cleanupFailed;
        next.done(deleted);
    }

    struct Pending {
        UploadRecord record;
        std::shared_ptr<const CancelFlag> cancel;
        std::function<void(bool)> done;
    };
    Loaded stored;
    bool holdLoad = false;
    std::function<void(Loaded)> heldLoad;
    bool keychainWorks = true;
    int saves = 0;
    int probes = 0;
    std::function<void(ProbeOutcome)> probeAnswer;
    QList<UploadRecord> records;
    std::deque<Pending> inFlight;
    int maxInFlight = 0;
};

inline ImageHostConfig validConfig() {
    ImageHostConfig config;
    config.provider = ImageHostProvider::minio;
    config.endpoint = QStringLiteral("http://127.0.0.1:9000");
    config.region = QStringLiteral("us-east-1");
    config.bucket = QStringLiteral("shots");
    config.accessKeyID = QStringLiteral("AKIDEXAMPLE");
    config.secretAccessKey = QStringLiteral("secret");
    return config;
}

// The fixed size of 1000 bytes makes totals easy to predict: three records give 3 KB.
inline UploadRecord record(qint64 id, const QString& target, UploadObjectState state = UploadObjectState::verified) {
    UploadRecord r;
    r.id = id;
    r.target = target;
    r.objectKey = QStringLiteral("sorvanta/2026/12/%1.png").arg(id);
    r.byteSize = 1000;
    r.state = state;
    return r;
}
