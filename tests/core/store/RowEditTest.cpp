// Edits that tell a row that is gone from a write that failed.
#include "StoreTestSupport.h"

using RowEditTest = StoreTest;

TEST_F(RowEditTest, AMissingRowIsNoFailureAndARefusedWriteRecordsSQLitesMessage) {
    Database& db = store();
    const qint64 id = db.insertClip(textClip("text"), true, false).id;
    const Pinboard board = *db.createPinboard("Board", std::nullopt);
    // Puts a known failure in place, so that an edit on a missing row can be seen to leave the
    // record alone. With no earlier failure, a record that was wrongly cleared would go unnoticed.
    db.reportWriteFailure(DatabaseError::step("earlier failure"));

    using Edit = Database::RowEdit;
    Pinboard gone = board;
    // No row has this id, while the rest of the value is a valid board, so only the missing row
    // can decide the result.
    gone.id = board.id + 100;
    EXPECT_EQ(db.editClipContent(id + 100, "x", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt),
              Edit::missing);
    EXPECT_EQ(db.editClipTitle(id + 100, QString("x")), Edit::missing);
    EXPECT_EQ(db.editPinboard(gone), Edit::missing);
    EXPECT_EQ(db.lastWriteFailure(), "Database step failed: earlier failure") << "nothing recorded over it";

    EXPECT_EQ(db.editClipTitle(id, QString("T")), Edit::changed);
    Pinboard renamed = board;
    renamed.name = "Renamed";
    EXPECT_EQ(db.editPinboard(renamed), Edit::changed);
    EXPECT_EQ(db.fetchPinboards()[0].name, "Renamed");

    // The triggers make SQLite refuse updates to rows that do exist. Each table has its own
    // message, so the recorded text shows which write failed and that the later failure replaces
    // the earlier one.
    raw().exec("CREATE TRIGGER no_clip BEFORE UPDATE ON clip BEGIN SELECT RAISE(ABORT, 'refused here'); END");
    raw().exec("CREATE TRIGGER no_board BEFORE UPDATE ON pinboard BEGIN SELECT RAISE(ABORT, 'refused there'); END");
    EXPECT_EQ(db.editClipContent(id, "y", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt), Edit::failed);
    EXPECT_EQ(db.lastWriteFailure(), "Database step failed: refused here");
    EXPECT_EQ(db.editPinboard(board), Edit::failed);
    EXPECT_EQ(db.lastWriteFailure(), "Database step failed: refused there");
    // The refused edit tried to write "y"; the row still has its old text.
    EXPECT_EQ(db.fetchClip(id)->text, "text");
}
