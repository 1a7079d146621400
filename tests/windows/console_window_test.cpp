// The console and the wait window as the operator meets them: the windows made at start,
// the console's layout, fields and rules, the keyboard, and the wait window's looks.
#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QValidator>

#include "window_driving.h"
#include "window_test_main.h"

using namespace vemira::test;

namespace {

// Top to bottom as they stand in the left column. consoleLayout checks positions and captions by
// this order, and tabFollowsTheLayout builds its expected path from it.
const QStringList kButtons = {"Btn_Visit", "Btn_DrugList", "Btn_Paraclinic",
                              "Btn_Service", "Btn_VisitAndService", "Btn_DentistService"};

// The order of the form's own field table, which tabFollowsTheLayout takes as the order of the
// boxes.
QStringList FieldNames() {
    QStringList names;
    for (const auto& field : vemira::console_form::Fields()) names << field.name;
    return names;
}

// Where a control sits in the console's client area.
QPoint InConsole(const QWidget* widget) { return widget->mapTo(F_Test, QPoint(0, 0)); }

}  // namespace

// The tests share one set of windows and run in the order they are declared, with no init between
// them. So a test that depends on start values calls ResetConsole first, and those that type into
// fields also call it at the end.
class ConsoleWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Checked first, before any other test moves the focus.
    void focusStartsOnVisit() { QCOMPARE(F_Test->focusWidget(), Button("Btn_Visit")); }

    void nineWindowsMadeOnceInOrderAndOnlyTheConsoleShown() {
        QCOMPARE(F_Test->objectName(), "F_Test");
        QVERIFY(F_Test->isVisible());
        QStringList order;
        // children() gives direct children in the order they were added, and isWindow() leaves out
        // the console's own panels and boxes. Eight windows remain, nine with the console.
        for (QObject* child : F_Test->children())
            if (auto* window = qobject_cast<QWidget*>(child); window && window->isWindow()) {
                order << window->objectName();
                QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
            }
        QCOMPARE(order, (QStringList{"F_PW", "F_PrescriptionType", "F_srvType", "F_srvCode",
                                     "F_parGrpCode", "F_drugAmntId", "F_drugInstId", "F_History"}));
        const QWidget* instances[] = {F_PW, F_PrescriptionType, F_srvType, F_srvCode,
                                      F_parGrpCode, F_drugAmntId, F_drugInstId, F_History};
        // The comparison above has fixed the size at eight, so the index stays within instances.
        // This ties each global pointer to the window of its own name.
        for (int i = 0; i < order.size(); ++i) QCOMPARE(instances[i]->objectName(), order[i]);
    }

    void consoleLayout() {
        QCOMPARE(F_Test->windowTitle(), "Test");
        QCOMPARE(F_Test->size(), QSize(898, 535));
        auto* left = F_Test->findChild<QScrollArea*>("ScrollBox1");
        auto* right = F_Test->findChild<QScrollArea*>("ScrollBox2");
        QVERIFY(left && right);
        QCOMPARE(left->width(), 185);
        QCOMPARE(right->width(), 185);
        QCOMPARE(InConsole(left).x(), 0);
        QCOMPARE(InConsole(right).x() + right->width(), F_Test->width());
        // The pane keeps at least 3 pixels from each column: it starts at 188 or later and ends at
        // 898 - 185 - 3 = 710 or before.
        QVERIFY(InConsole(Pane()).x() >= 185 + 3);
        QVERIFY(InConsole(Pane()).x() + Pane()->width() <= F_Test->width() - 185 - 3);

        QCOMPARE(SaveLogBox()->text(), "Save Log File");
        // Starting from the check box makes the first button lie below it; each button must then
        // be lower than the one before.
        int y = InConsole(SaveLogBox()).y();
        for (const QString& name : kButtons) {
            QPushButton* button = Button(name);
            QVERIFY2(button, qPrintable(name));
            // mid(4) drops "Btn_", so Btn_DrugList must be captioned DrugList.
            QCOMPARE(button->text(), name.mid(4));
            QCOMPARE(button->height(), 25);
            QVERIFY(InConsole(button).y() > y);
            y = InConsole(button).y();
        }

        QCOMPARE(Pane()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(Pane()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(!Pane()->isReadOnly());

        // The right column is taller than the window, so it scrolls.
        QVERIFY(right->verticalScrollBar()->maximum() > 0);
    }

    void fieldsInOrderWithStartValuesAndRules() {
        ResetConsole();
        // In the order of their panels: the place in this list, counted from 1, is the number in
        // the names Panel and SpeedButton. srvCode is third and so has SpeedButton3.
        const QStringList picked = {"prescTypeId", "srvType", "srvCode", "parGrpCode", "drugAmntId", "drugInstId"};
        // -1 lets the first box stand at the very top.
        int y = -1;
        int panel = 0;
        for (const auto& field : vemira::console_form::Fields()) {
            const QString name = field.name;
            QLineEdit* edit = Edit(name);
            QVERIFY2(edit, qPrintable(name));
            QVERIFY(InConsole(edit).y() > y);
            y = InConsole(edit).y();
            QCOMPARE(edit->text(), QString::fromUtf8(field.startValue));
            QCOMPARE(edit->toolTip(), name);
            QCOMPARE(edit->accessibleName(), name);  // no visible label: a screen reader says it
            QCOMPARE(edit->alignment(), Qt::AlignCenter);
            // A box with a picker is read-only, except srvType, which may also be typed.
            QCOMPARE(edit->isReadOnly(), picked.contains(name) && name != "srvType");
            const bool digitsOnly = name == "isDentalService" || name == "isPayabl";
            QCOMPARE(edit->validator() != nullptr, digitsOnly);
            // The remaining checks are about the panel, the picker button and the caption, which
            // go with the picked fields.
            if (!picked.contains(name)) continue;

            const QString number = QString::number(++panel);
            QCOMPARE(picked.indexOf(name) + 1, panel);
            auto* frame = F_Test->findChild<QWidget*>("Panel" + number);
            QVERIFY(frame && frame->isAncestorOf(edit));
            QCOMPARE(frame->height(), 50);
            auto* button = frame->findChild<QToolButton*>("SpeedButton" + number);
            QVERIFY(button);
            QCOMPARE(button->text(), "...");
            QVERIFY(InConsole(button).x() < InConsole(edit).x());
            auto* caption = frame->findChild<QLabel*>("LB_" + name);
            QVERIFY(caption);
            QCOMPARE(caption->text(), "...............");
            QCOMPARE(caption->alignment(), Qt::AlignCenter);
            QVERIFY(InConsole(caption).y() > InConsole(edit).y());
        }
        // Without this count, a picked field missing from the form's table would go unnoticed,
        // since the loop would never reach it.
        QCOMPARE(panel, 6);
    }

    void digitsOnlyBoxesTakeOnlyDigitsAndMayBeEmptied() {
        for (const QString name : {"isDentalService", "isPayabl"}) {
            QLineEdit* edit = Edit(name);
            edit->clear();
            // Letters, spaces and signs are dropped one by one while the digits between them stay,
            // which leaves "123".
            QTest::keyClicks(edit, "a1-2 b3.+");
            QCOMPARE(edit->text(), "123");
            // The digit rule must still let the box be emptied. Submitting it empty is refused
            // later, when the number is read.
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QCOMPARE(edit->text(), "");
        }
        ResetConsole();
    }

    void picksAreReadOnlyButTheServiceTypeCanBeTyped() {
        ResetConsole();
        // Keys sent to a read-only box change nothing, so the text stays empty.
        QTest::keyClicks(Edit("prescTypeId"), "12");
        QCOMPARE(Edit("prescTypeId")->text(), "");
        // The spaces must stay: the box itself neither trims nor refuses them.
        QTest::keyClicks(Edit("srvType"), " 02 ");
        QCOMPARE(Edit("srvType")->text(), " 02 ");
        QCOMPARE(F_Test->findChild<QLabel*>("LB_srvType")->text(), "...............");  // typing leaves it
        ResetConsole();
    }

    // Tahoma is asked for; where it is missing the fallback must still have Persian letters.
    void persianTextHasAFont() {
        // Asks for fonts by script, as a missing Tahoma may be replaced by any of them. The
        // letters are then checked one by one, because a font for Arabic can lack those that
        // Persian adds, such as peh and gaf, or the Persian digits.
        const QStringList families = QFontDatabase::families(QFontDatabase::Arabic);
        QVERIFY2(!families.isEmpty(), "no font for Arabic script: the set-up scripts install one");
        const QFontMetrics metrics{QFont(families.first())};
        for (const char32_t c : {U'ی', U'ز', U'پ', U'گ', U'۴'}) QVERIFY(metrics.inFontUcs4(c));
    }

    void tabFollowsTheLayout() {
        QApplication::setActiveWindow(F_Test);
        // Without an active window focusWidget() is null, and the loop below uses its result
        // without a check.
        QVERIFY(QTest::qWaitForWindowActive(F_Test));
        QStringList expected = {"CHB_SaveLog"};
        expected << kButtons << "Mem_Log";
        int panel = 0;
        for (const QString& name : FieldNames()) {
            // When the next panel holds this field's box, its picker button comes just before the
            // box: prescTypeId gives SpeedButton1, then E_prescTypeId. A field outside the panels
            // adds its box alone. After the last panel the search gives null and the second half
            // is not evaluated.
            if (F_Test->findChild<QWidget*>("Panel" + QString::number(panel + 1)) &&
                F_Test->findChild<QWidget*>("Panel" + QString::number(panel + 1))->isAncestorOf(Edit(name)))
                expected << "SpeedButton" + QString::number(++panel);
            expected << "E_" + name;
        }
        // after the right column: the order before it is unchanged
        expected << "Btn_History" << "Btn_RunCases" << "Btn_SaveCase";
        SaveLogBox()->setFocus();
        QStringList visited;
        for (int i = 0; i < expected.size(); ++i) {
            // The name is noted before Tab is pressed, so the last press leaves the final control
            // and must bring the focus back to the check box.
            visited << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(visited, expected);
        QCOMPARE(QApplication::focusWidget(), SaveLogBox());  // round again
    }

    void enterOrSpacePressesTheFocusedButton_data() {
        QTest::addColumn<int>("key");
        // Return and the keypad's Enter are different key codes in Qt, so each has a row of its
        // own.
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void enterOrSpacePressesTheFocusedButton() {
        QFETCH(int, key);
        ResetConsole();
        QApplication::setActiveWindow(F_Test);
        QPushButton* visit = Button("Btn_Visit");
        visit->setFocus();
        QTest::keyClick(visit, Qt::Key(key));  // a submission at start: stops at the type
        // The first six characters are enough to tell that a submission was made and refused.
        // value(0) gives an empty string while the pane has no line, so the check can be repeated
        // until the report arrives.
        QTRY_COMPARE_WITH_TIMEOUT(PaneLines().value(0).left(6), "error:", kEventuallyMs);
        QVERIFY(!F_PW->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(vemira::ui::RunningWorkers(), 0, kEventuallyMs);
    }

    void serviceCodeButtonDoesNothingWithoutAServiceType() {
        // After the reset no service type is chosen, which is the case under test.
        ResetConsole();
        // Text that must survive the press: neither a report nor an error may replace it.
        Pane()->setPlainText("kept");
        auto* button = F_Test->findChild<QToolButton*>("SpeedButton3");
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QVERIFY(!F_srvCode->isVisible());
        QCOMPARE(Pane()->toPlainText(), "kept");
        QCOMPARE(Edit("srvCode")->text(), "");
        QCOMPARE(F_Test->findChild<QLabel*>("LB_srvCode")->text(), "...............");
    }

    void waitWindowLooks() {
        QCOMPARE(F_PW->windowTitle(), "Please wait");
        const Qt::WindowFlags flags = F_PW->windowFlags();
        // The window type is a value spread over several bits, and Qt::Tool shares bits with
        // Dialog and Popup. The type has to be masked out and compared whole; a plain test of the
        // bits would also accept other types.
        QVERIFY((flags & Qt::WindowType_Mask) == Qt::Tool);
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // With this hint the title bar has just the buttons asked for, which is why close is
        // present while minimize and maximize are not.
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // Equal minimum and maximum sizes keep the operator from resizing it.
        QCOMPARE(F_PW->minimumSize(), QSize(111, 137));
        QCOMPARE(F_PW->maximumSize(), QSize(111, 137));
        QCOMPARE(F_PW->palette().color(QPalette::Window), QColor(Qt::white));
        auto* bar = F_PW->findChild<QProgressBar*>("ProgressBar1");
        QVERIFY(bar);
        QCOMPARE(bar->orientation(), Qt::Vertical);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);  // a marquee
        QCOMPARE(bar->geometry(), QRect(20, 8, 73, 82));
        auto* label = F_PW->findChild<QLabel*>("Label1");
        QVERIFY(label);
        QCOMPARE(label->text(), "Please wait ...");
        QCOMPARE(label->pos(), QPoint(24, 104));
    }

    void waitWindowShowsAndClosesEitherWay() {
        // Shown without blocking, then closed: hidden, and a second close does nothing.
        F_PW->ShowWithoutBlocking();
        QVERIFY(F_PW->isVisible() && !F_PW->isModal());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Two pixels are allowed for rounding when the frame is centred. Only the horizontal place
        // is checked.
        QVERIFY(qAbs(F_PW->frameGeometry().center().x() - screen.center().x()) <= 2);
        F_PW->CloseWait();
        QVERIFY(!F_PW->isVisible());
        // Several operations share this window, so a close may come when it is already hidden.
        F_PW->CloseWait();
        QVERIFY(!F_PW->isVisible());

        // A loader's wait still shown when a submission starts: the wait becomes modal,
        // and a close ends it.
        F_PW->ShowWithoutBlocking();
        bool wasModal = false;
        // Set up before ShowModal, which does not return until the window is closed. The modal
        // widget is noted inside the callback, because once the window has closed there is none to
        // ask for.
        WhenReady([] { return F_PW->isVisible() && F_PW->isModal(); }, [&wasModal] {
            wasModal = QApplication::activeModalWidget() == F_PW;
            F_PW->CloseWait();
        });
        // Called on a window that is already visible: it must turn that one modal and return after
        // CloseWait.
        F_PW->ShowModal();
        QVERIFY(wasModal);
        QVERIFY(!F_PW->isVisible());
    }
};

// As the class is defined in this .cpp file, the moc output included below is what supplies its
// meta-object.
VEMIRA_WINDOW_TEST_MAIN(ConsoleWindowTest)
#include "console_window_test.moc"
