/*
 * Plays lists of actions on a window and on the model side by side, and checks that the comparison
 * and the shrinking of failures themselves work. Walk performs and compares one action at a time,
 * replay() runs a whole list on a fresh window, and shortestFailingPrefix() and reduced() cut a
 * failing list down by replaying it. The tests share the drive and the message filter set up in
 * initTestCase(). A Walk has to be gone before its test ends, because cleanup() checks that no
 * window is left.
 */
#include "support/form_fixture.h"
#include "support/model_actions.h"
#include "support/model_walk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

// A seeded random walk of user actions through the window, checked after
// every step against form_model::Form. A failure names the seed, the
// shortest prefix of the walk that fails from a fresh window, and a shorter
// list of actions that still fails, in readable form.

using namespace model_walk;

namespace {

// The offscreen platform says, for every fresh window and every open menu,
// that it cannot resize or raise a window or grab the keyboard. A walk opens
// hundreds of menus and a failing one is replayed many times; those lines
// would use up the test's allowance of messages.
QtMessageHandler previousHandler = nullptr;

// Drops only warnings that match one of the three texts exactly; anything else goes on to the
// handler that was installed before.
void dropOffscreenNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg
        && (message == u"This plugin does not support propagateSizeHints()"
            || message == u"This plugin does not support raise()"
            || message == u"This plugin does not support grabbing the keyboard"))
        return;
    previousHandler(type, context, message);
}

// Falls back both when the variable is unset and when it is not a number, so "abc" for the steps
// gives the default.
int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

class tst_Model : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this after each test row, not just once at the end.
    void cleanup() { verifyNoWindowLeft(); }
    void randomWalk_data();
    void randomWalk();
    void scriptedWalk_data();
    void scriptedWalk();
    void checksNoticeEveryDifference_data();
    void checksNoticeEveryDifference();
    void failuresShrinkToTheirCause();

private:
    TemporaryDriveE m_drive;
};

// Folder and pictures have to exist before the first walk, as the windows it opens look for them
// on this drive.
void tst_Model::initTestCase()
{
    QVERIFY(m_drive.isValid());
    QVERIFY(QDir(m_drive.path()).mkpath(QStringLiteral("VB")));
    QVERIFY(makeImage(kSample1).save(m_drive.path() + QStringLiteral("/VB/qdh_nr_x.jpg"), "JPEG"));
    QVERIFY(makeImage(kSample2).save(m_drive.path() + QStringLiteral("/VB/sstg_x.jpg"), "JPEG"));
    previousHandler = qInstallMessageHandler(dropOffscreenNotices);
}

void tst_Model::cleanupTestCase()
{
    // If initTestCase() stopped before installing the filter, previousHandler is still null, which
    // gives back Qt's default handler.
    qInstallMessageHandler(previousHandler);
}

// Rows are named after their seed, so that a failure can be run alone by the name its message
// prints.
void tst_Model::randomWalk_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");

    const int steps = environmentNumber("MENUDESIGN_MODEL_STEPS", 5000);
    QList<quint32> seeds = {1, 2, 3, 20061101, 4242};
    const QString extra = qEnvironmentVariable("MENUDESIGN_MODEL_SEED");
    // Adds seeds from a comma separated list. "3, 77,x" adds 77, passes over 3 as it is already
    // there, and warns about x.
    for (const QString &seed : extra.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint32 value = seed.trimmed().toUInt(&ok);
        if (ok && !seeds.contains(value))
            seeds.append(value);
        else if (!ok)
            qWarning("MENUDESIGN_MODEL_SEED: \"%s\" is not a seed", qPrintable(seed));
    }
    for (const quint32 seed : seeds)
        QTest::addRow("seed %u", seed) << seed << steps;
}

// Walks until the steps run out or window and model differ, then shrinks the failing list and
// reports it.
void tst_Model::randomWalk()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);

    QElapsedTimer timer;
    timer.start();
    // The seed and the number of steps settle the whole walk, which is what makes the rerun line
    // in the message work.
    QRandomGenerator random(seed);
    QList<Action> actions;
    Failure failure;
    {
        // The block closes the walk's window before any replay opens another.
        Walk walk;
        for (int i = 0; i < steps && !failure; ++i) {
            // The choice depends on the state reached so far, so actions are drawn one by one and
            // kept for the replays.
            actions.append(randomAction(random, walk.state()));
            const QString mismatch = walk.step(actions.last());
            if (!mismatch.isEmpty())
                failure = {i, mismatch};
        }
    }
    if (!failure) {
        qInfo("seed %u: %d steps in %lld ms", seed, steps, timer.elapsed());
        return;
    }

    // Kept apart because shortestFailingPrefix() is given `failure` to fill in with what the
    // replay shows.
    const Failure first = failure;
    // Steps count from 0 inside and from 1 in the message: a failure at index 41 reads as step 42,
    // and 42 steps are enough to meet it again. The mismatch is appended after arg(), so a percent
    // sign in it is not taken for a placeholder.
    const QString header = QStringLiteral("seed %1: after step %2 of the walk, ").arg(seed).arg(first.step + 1)
        + first.mismatch + u'\n';
    const QString rerun = QStringLiteral("Run it alone with MENUDESIGN_MODEL_SEED=%1 MENUDESIGN_MODEL_STEPS=%2 "
                                         "tst_model \"randomWalk:seed %1\".")
                              .arg(seed)
                              .arg(first.step + 1);
    const QList<Action> prefix = shortestFailingPrefix(actions, &failure);
    // No prefix fails on a fresh window, so there is nothing to shrink and the message lists the
    // whole walk.
    if (prefix.isEmpty()) {
        QFAIL(qPrintable(header + QStringLiteral("The walk passed when replayed on a fresh window. Its actions:\n")
                         + listing(actions) + rerun));
    }
    // A copy, since the shorter list may fail in another way and both mismatches are reported.
    Failure reducedFailure = failure;
    const QList<Action> shortList = reduced(prefix, &reducedFailure, 20000);
    QFAIL(qPrintable(header
                     + QStringLiteral("Leaving actions out, these %1 still fail: ").arg(shortList.size())
                     + reducedFailure.mismatch + u'\n' + listing(shortList)
                     + QStringLiteral("The shortest failing prefix, replayed on a fresh window, has %1 actions "
                                      "and ends in: ")
                           .arg(prefix.size())
                     + failure.mismatch + u'\n' + listing(prefix) + rerun));
}

// Lists written out by hand. Those with text from another program copy first, to enable Paste, and
// fill the clipboard afterwards, since the copy would overwrite it.
void tst_Model::scriptedWalk_data()
{
    QTest::addColumn<QList<Action>>("actions");

    const Action tab{Op::Tab};
    const Action copy = choosing(Command::Copy); // with nothing selected, so that Paste is offered
    const Action paste = pressing(Qt::CTRL | Qt::Key_V, Command::Paste);
    QTest::newRow("text and a picture moved as the overview tells it")
        << QList<Action>{selecting(0, 8),
                         pressing(Qt::CTRL | Qt::Key_C, Command::Copy),
                         Action{Op::Click, Control::Text2, QPointF(0.5, 0.5)},
                         paste,
                         tab,
                         choosing(Command::Insert1),
                         choosing(Command::Copy),
                         tab,
                         choosing(Command::Paste)};
    // The text holds four kinds of line break: CR LF, CR, LF and the paragraph separator. The
    // selection 1 to 4 takes the first break, b and the CR.
    QTest::newRow("another program's line breaks kept by paste and cut")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("a\r\nb\rc\nd\u2029e")), tab, paste,
                         selecting(1, 4), choosing(Command::Cut), tab, tab, tab, paste};
    // A selection that starts a line and runs past a later line break.
    QTest::newRow("cut from the start of a line past a CR")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("a\r\nb\rc")), tab, paste,
                         selecting(2, 4), choosing(Command::Cut)};
    // Positions 2 to 5 cover y, the break and z, so the q ends up alone on the second line.
    QTest::newRow("typing over a selection from the start of a line")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("x\ny\r\nz")), tab, paste,
                         selecting(2, 5), Action{Op::TypeKeys, {}, {}, QStringLiteral("q")}};
    // The caret is at 3, just before c, so the key removes the break that ends the empty line.
    QTest::newRow("backspace after an empty line")
        << QList<Action>{copy, otherProgramPuts(QStringLiteral("a\r\n\nc")), tab, paste,
                         selecting(3, 3), pressing(Op::Erase, Qt::Key_Backspace)};
}

void tst_Model::scriptedWalk()
{
    QFETCH(QList<Action>, actions);
    // The failing step is an index, so step + 1 actions are listed, ending with the one that
    // failed.
    const Failure failure = replay(actions);
    if (failure)
        QFAIL(qPrintable(QStringLiteral("after step %1, ").arg(failure.step + 1) + failure.mismatch + u'\n'
                         + listing(actions.first(failure.step + 1))));
}

// One row for each kind of difference a step can plant, with the name under which the failure must
// report it.
void tst_Model::checksNoticeEveryDifference_data()
{
    QTest::addColumn<int>("sabotage");
    QTest::addColumn<QString>("kind");
    QTest::newRow("focus") << int(Sabotage::Focus) << "focus";
    QTest::newRow("text") << int(Sabotage::Text) << "Text2 text";
    QTest::newRow("caret") << int(Sabotage::Caret) << "Text1 selection";
    QTest::newRow("picture") << int(Sabotage::Picture) << "Picture1 picture";
    QTest::newRow("paste flag") << int(Sabotage::PasteFlag) << "Paste flag";
    QTest::newRow("clipboard text") << int(Sabotage::ClipboardText) << "clipboard text";
    QTest::newRow("clipboard picture") << int(Sabotage::ClipboardPicture) << "clipboard picture";
    QTest::newRow("reported error") << int(Sabotage::Error) << "errors";
}

void tst_Model::checksNoticeEveryDifference()
{
    QFETCH(int, sabotage);
    QFETCH(QString, kind);

    Action action{Op::Sabotage};
    // The `first` field tells the Sabotage action which difference to plant.
    action.first = sabotage;
    const Failure failure = replay({action});
    QVERIFY2(failure, "the change went unnoticed");
    // The kind is compared as well, so that a difference caught by the wrong check does not pass.
    QCOMPARE(failure.kind(), kind);
}

// Plants one known cause in a walk that otherwise passes and expects the shrinking to find just
// that.
void tst_Model::failuresShrinkToTheirCause()
{
    QRandomGenerator random(7);
    QList<Action> actions;
    {
        Walk walk;
        for (int i = 0; i < 200; ++i) {
            actions.append(randomAction(random, walk.state()));
            // Each step has to pass here, or a real mismatch could be taken for the planted one.
            QCOMPARE(walk.step(actions.last()), QString());
        }
    }
    // A reported error is a difference whatever the walk did before it.
    Action sabotage{Op::Sabotage};
    sabotage.first = int(Sabotage::Error);
    // Index 150 makes it action 151, so the shortest failing prefix is the 150 good actions and
    // this one; the 50 behind it drop out.
    actions.insert(150, sabotage);

    Failure failure;
    const QList<Action> prefix = shortestFailingPrefix(actions, &failure);
    QCOMPARE(prefix.size(), 151);
    QCOMPARE(failure.kind(), QStringLiteral("errors"));
    const QList<Action> shortList = reduced(prefix, &failure, 30000);
    // The 150 good actions do not contribute to the error, so leaving them out still fails and one
    // action remains.
    QCOMPARE(shortList.size(), 1);
    QCOMPARE(shortList.first().op, Op::Sabotage);
}

QTEST_MAIN(tst_Model)
#include "tst_model.moc"
