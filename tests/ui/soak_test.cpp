// Runs the real window and worker for a few thousand iterations while the
// GUI thread presses buttons, switches controls and edits start values at
// random; then closes the window. A watchdog fails the test on a deadlock.
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "dialogs.h"
#include "mirvane/io/texts.h"
#include "mirvane/ui/optimizer_lock.h"
#include "mirvane/ui/optimizer_window.h"
#include "mirvane/ui/setup_window.h"
#include "worker_signal.h"

using namespace mirvane;

namespace {

// A watchdog thread waits for its owner's destruction for at most the given seconds. If the time
// runs out, it prints a message and ends the process with code 2 through std::_Exit, which does
// not unwind the stuck GUI thread.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate covers spurious wakeups, and also a destructor that set done_ before
              // this thread began waiting.
              if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds),
                                     [this] { return done_; })) {
                  std::fprintf(stderr, "soak: no end after %d s, the window or worker hangs\n",
                               seconds);
                  std::_Exit(2);
              }
          }) {}
    // done_ is set under the mutex before notifying, so the waiter sees true and join returns at
    // once.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    // Declared last, so it starts only after the mutex, the condition variable and done_ exist,
    // because its lambda uses them at once.
    std::thread thread_;
};

}  // namespace

class SoakTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void random_session();
};

void SoakTest::random_session() {
    Watchdog watchdog(600);
    // The seed comes from random_device, so each run takes a different path.
    std::mt19937 rng(std::random_device{}());
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    LCSetupUI setup_window;
    setup_window.show();
    test::DialogCatcher dialogs;
    // The optimized program is not saved: closing asks, and loses it.
    test::SaveQuestionAnswer discard(QMessageBox::Discard);
    setup_window.ok_button->click();
    // The QPointer becomes null once the window is deleted, which the end of the test checks.
    QPointer<OptimizerUI> w = setup_window.optimizer_window;
    QVERIFY(w);
    OptimizerWorker& worker = *w->worker;
    // locked runs f while holding the worker's lock and returns f's result. This is how the worker
    // state shared with the pool thread is read.
    auto locked = [&](auto f) {
        OptimizerLocker locker(worker.lock);
        return f();
    };

    const QRegularExpression status("^(Running|Paused), \\d+ iterations$");
    long long done = 0, last = 0;
    int bad_edits = 0, actions = 0;
    bool status_ok = true;
    // With w as the context, the handler runs on the GUI thread. Iterations drop after a reset, so
    // a smaller count is taken as all new: with last at 500 and a reset to 40, done grows by 40.
    QObject::connect(worker.signals.get(), &OptimizerSignals::refresh, w, [&] {
        const long long now = locked([&] { return worker.iterations; });
        done += now >= last ? now - last : now;
        last = now;
        status_ok = status_ok && status.match(w->status_label->text()).hasMatch();
    });

    // "0", "-1" and "abc" are refused when Run is pressed, while " 60 " passes because the text is
    // trimmed.
    const char* batch_sizes[] = {"40", "100", "150", "0", "-1", "abc", " 60 "};
    QTimer actor;
    // One random action every 40 ms. Cases 0 to 2 make Run three times as likely as any other
    // action.
    QObject::connect(&actor, &QTimer::timeout, w, [&] {
        ++actions;
        switch (pick(10)) {
            case 0:
            case 1:
            case 2: {
                // "Run" refuses a batch size that is not a whole number of
                // at least 1, with a dialog.
                bool whole = false;
                const int n = w->optimizer_batch_iterations->text().trimmed().toInt(&whole);
                // Refused runs are counted before the click, because the final dialog count must
                // equal bad_edits.
                if (!whole || n < 1) ++bad_edits;
                w->run_button->click();
                break;
            }
            case 3:
                w->pause_button->click();
                break;
            case 4:
                w->reset_button->click();
                break;
            case 5: {  // edit the start values: valid or not
                // One to five values, rising in steps of about 2. For example, two values might
                // give "1.3, 3.7" and "29, 31".
                const int n = 1 + pick(5);
                QStringList times, phis;
                for (int i = 0; i < n; ++i) {
                    times << QString::number(1.0 + 2 * i + 0.1 * pick(10));
                    phis << QString::number(28 + 2 * i + pick(3));
                }
                // One edit in four gets an unreadable last value, which is expected to raise one
                // dialog.
                if (pick(4) == 0) {
                    phis << "oops";
                    ++bad_edits;
                }
                w->times_text_area->setPlainText(times.join(", "));
                w->phis_text_area->setPlainText(phis.join(", "));
                w->update_button->click();
                break;
            }
            case 6:
                w->optimize_times->setChecked(!w->optimize_times->isChecked());
                break;
            case 7:
                w->optimize_phis->setChecked(!w->optimize_phis->isChecked());
                break;
            case 8: {
                QRadioButton* targets[] = {w->target_max_separation, w->target_min_delay,
                                           w->target_parking};
                targets[pick(3)]->setChecked(true);
                break;
            }
            case 9:
                w->optimizer_batch_iterations->setText(batch_sizes[pick(7)]);
                break;
        }
    });

    int code = -1;
    bool areas_match = false;
    // Posted to run inside exec. QTRY keeps processing events, so the actor and refreshes go on
    // until 3000 iterations or 400 s.
    QTimer::singleShot(0, w, [&] {
        actor.start(40);
        QTRY_VERIFY_WITH_TIMEOUT(done >= 3000, 400000);
        actor.stop();
        // One last batch rewrites the areas; then pause and let it end.
        w->optimize_times->setChecked(true);
        w->optimize_phis->setChecked(true);
        w->target_max_separation->setChecked(true);
        w->optimizer_batch_iterations->setText("20");
        // The relays are made before the clicks they wait on, so no emission is missed.
        test::WorkerSignal refreshes(worker.signals.get(), &OptimizerSignals::refresh);
        QVERIFY(refreshes.wait(3000));
        test::WorkerSignal updates(worker.signals.get(), &OptimizerSignals::update);
        w->run_button->click();
        QVERIFY(updates.wait(10000));
        w->pause_button->click();
        // The pause may come after the batch has already ended. In that case either another update
        // arrives or the worker has stopped running.
        QVERIFY(updates.wait(10000) || !locked([&] { return worker.running; }));
        QVERIFY(refreshes.wait(3000));
        QVERIFY(refreshes.wait(3000));
        // The comparison is made under the lock, so the worker cannot change the step values while
        // they are read.
        areas_match = locked([&] {
            return w->times_text_area->toPlainText().toStdString() ==
                       format_times(w->lcsetup->step_times) &&
                   w->phis_text_area->toPlainText().toStdString() ==
                       format_phis(w->lcsetup->step_phis);
        });
        // Closing with Discard preset deletes the window and ends exec.
        w->close();
    });
    code = QApplication::exec();
    QCOMPARE(code, 0);
    QVERIFY(!w);  // closed and deleted
    QVERIFY(areas_match);
    QVERIFY(status_ok);
    QVERIFY(done >= 3000);
    // Only the unreadable edits and the refused runs showed a dialog.
    QCOMPARE(dialogs.count(), bad_edits);
    qInfo("soak: %lld iterations, %d actions, %d unreadable edits", done, actions, bad_edits);
}

QTEST_MAIN(SoakTest)
#include "soak_test.moc"
