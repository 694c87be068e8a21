/*
 * Tests AddPhoneSheet, which shows a link as a QR code while a worker waits for the phone that
 * read it. Each test opens the sheet through open(), because the launch options, such as a file
 * for the link or a fixed host for the phone, must be known when the model is built. A linked
 * phone ends up in the model, even if the sheet has closed meanwhile. The tests therefore follow
 * the model's phones, its open sheet and the number of running workers.
 */
#include "TestModel.h"
#include "ui/sheets/AddPhoneSheet.h"

#include <QDialog>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include <regex>

#include "ImageProbe.h"
#include "WindowsFixture.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "support/DeviceTestServer.h"
#include "support/LinkUrl.h"
#include "support/Loopback.h"
#include "support/Waiting.h"
#include "sync/PhoneLinking.h"
#include "ui/look/Buttons.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"

using namespace tw;

namespace tw::test {
namespace {

const QString waiting = QStringLiteral("Waiting for the iPhone. The code works for 10 minutes.");

// The sheet over a model whose launch options a test may set first.
class AddPhoneSheetTest : public WindowsFixture {
protected:
    // Empty so that the base class builds no model yet; open() does it once the test has chosen
    // its options.
    void SetUp() override {}
    // The configuration directory is set before the model is built, and the data directory
    // replaces whatever the options held, so both stay inside the test's own folder.
    void open(LaunchOptions options = {}) {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        options.data = (dir / "data").string();
        model = std::make_unique<TestModel>(options);
        model->setSheet(AppModel::Sheet::addPhone);
        sheet = std::make_unique<AddPhoneSheet>(*model);
    }
    // The link thread holds the store: it ends once the sheet is gone, before the model.
    void TearDown() override {
        sheet.reset();
        // CancelAndGoingAwayEndTheWork calls TearDown() itself, and the test framework calls it
        // once more at the end, when there may be no model left.
        if (model) {
            EXPECT_TRUE(linkThreadEnds());
        }
        WindowsFixture::TearDown();
    }
    // Runs GUI events while it waits, so work the thread has handed to the GUI thread can be done
    // too.
    bool linkThreadEnds() {
        return eventuallyOnGui([&] { return model->workers().running() == 0; });
    }

    std::unique_ptr<AddPhoneSheet> sheet;
};

TEST_F(AddPhoneSheetTest, ShowsTheLinkAsACodeAndWritesItForTests) {
    const auto linkFile = dir / "link.txt";
    LaunchOptions options;
    options.testLink = linkFile.string();
    open(options);

    const std::string url = sheet->link().toStdString();
    const auto key = crypto::publicKey(model->store().computerKey());
    const Bytes secret = secretOf(url);
    ASSERT_EQ(secret.size(), 32u);
    // Rebuilding the link from the computer's key, the secret and the name shows that it holds
    // exactly these parts.
    EXPECT_EQ(url, phoneLinkUrl(key, secret, model->store().computerName()));

    QFile written(QString::fromStdString(linkFile.string()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), sheet->link().toUtf8()) << "the whole link and nothing else";

    EXPECT_EQ(sheet->status().text(), waiting);
    EXPECT_FALSE(sheet->status().warning());
    // The code has to be readable in both themes, so the sheet is drawn in each and the picture is
    // decoded back to the link.
    for (const Palette* palette : {&Palette::light(), &Palette::darkTheme()}) {
        Theme theme(palette->dark ? Theme::Choice::dark : Theme::Choice::light);
        Theme::markThemed(sheet.get());
        const QImage image = renderWidget(*sheet, sheet->sizeHint());
        EXPECT_EQ(decodeQr(image), sheet->link()) << "dark " << palette->dark;
    }

    {
        // A second sheet on the same model starts a wait of its own, which cancel() ends before
        // the scope closes.
        AddPhoneSheet again(*model);
        EXPECT_NE(secretOf(again.link().toStdString()), secret) << "every opening has a secret of its own";
        again.cancel();
        EXPECT_TRUE(again.cancelled());
    }
    sheet.reset();
    EXPECT_TRUE(linkThreadEnds());
}

TEST_F(AddPhoneSheetTest, APhoneAtTheTestHostIsStoredSelectedAndGreeted) {
    DeviceTestServer phone{dir / "phone"};
    LaunchOptions options;
    options.testHost = "127.0.0.1:" + std::to_string(phone.port());
    // The phone reads the link before the sheet shows it: the test host is tried in a loop, so set the
    // secret as soon as the link exists.
    open(options);
    phone.setPairingSecret(secretOf(sheet->link().toStdString()));

    // The model knows a phone by the SHA-256 of its public key in hex, so the expected id can be
    // worked out before the phone is linked.
    const std::string id = hex(crypto::sha256(phone.publicKey()));
    ASSERT_TRUE(eventuallyOnGui([&] { return model->selectedPhone() == id; }));
    ASSERT_EQ(model->phones().size(), 1u);
    EXPECT_EQ(model->phones()[0].host, "127.0.0.1");
    EXPECT_EQ(model->phones()[0].port, phone.port());
    ASSERT_FALSE(model->activity().empty());
    EXPECT_EQ(model->activity().front().text, "Linked with Test iPhone. Now add a folder pair.");
    EXPECT_EQ(model->sheet(), std::nullopt) << "linking closes the sheet";
}

TEST_F(AddPhoneSheetTest, CancelAndGoingAwayEndTheWork) {
    struct Case {
        const char* why;
        std::function<void()> act;
    };
    // The actions reach the sheet through the fixture when they run, so each works on the sheet
    // that open() made last.
    const Case cases[] = {
        {"a click on Cancel", [this] { QTest::mouseClick(sheet->cancelButtonWidget(), Qt::LeftButton); }},
        {"Space on Cancel", [this] { QTest::keyClick(sheet->cancelButtonWidget(), Qt::Key_Space); }},
        {"going away", [this] { sheet.reset(); }},
    };
    // A phone that took the connection and never answers the hello holds the handshake for the
    // socket's minute unless the cancel breaks it.
    LoopbackListener silentPhone;
    for (const bool midHandshake : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(midHandshake ? "while a silent phone holds the handshake" : "while browsing");
            LaunchOptions options;
            if (midHandshake) options.testHost = "127.0.0.1:" + std::to_string(silentPhone.port());
            open(options);
            EXPECT_EQ(model->workers().running(), 1u) << c.why << ": the wait for the phone runs";
            const int accepted = midHandshake ? silentPhone.accept() : -1;
            if (midHandshake) {
                // Waits until the hello has arrived, so the cancel really falls into the handshake
                // and not before it.
                ASSERT_TRUE(bytesArrive(accepted)) << c.why << ": its hello came";
            }
            c.act();
            // Gone in the "going away" case, where the end of the thread is the only thing left to
            // check.
            if (sheet) {
                EXPECT_TRUE(sheet->cancelled()) << c.why;
                EXPECT_EQ(model->sheet(), std::nullopt) << c.why;
            }
            EXPECT_TRUE(linkThreadEnds()) << c.why;
            // Closed only after the thread has ended; closing it earlier would end the handshake
            // from the phone's side and hide a cancel that does nothing.
            if (accepted >= 0) ::close(accepted);
            // Takes down this round's model and sheet, so the next case starts with a worker count
            // of its own.
            TearDown();
        }
    }
}

TEST_F(AddPhoneSheetTest, APhoneLinkedAfterCancelIsStillStored) {
    DeviceTestServer phone{dir / "phone"};
    LaunchOptions options;
    options.testHost = "127.0.0.1:" + std::to_string(phone.port());
    open(options);
    phone.setPairingSecret(secretOf(sheet->link().toStdString()));
    // The GUI thread does not run until the phone welcomed us: the user cancels while the
    // result is on its way, and opens another sheet.
    ASSERT_TRUE(eventually([&] {
        // The wait around this is eventually(), not eventuallyOnGui(), so the result stays queued
        // until the sheet has been cancelled and destroyed.
        const auto sessions = phone.sessions();
        return !sessions.empty() && sessions.back().welcomed;
    }));
    sheet->cancel();
    model->setSheet(AppModel::Sheet::addPair);
    sheet.reset();

    const std::string id = hex(crypto::sha256(phone.publicKey()));
    // With the sheet gone, the queued result must still reach the model, which stores and selects
    // the phone without closing the sheet opened since.
    ASSERT_TRUE(eventuallyOnGui([&] { return model->selectedPhone() == id; }));
    EXPECT_EQ(model->phones().size(), 1u);
    EXPECT_EQ(model->activity().front().text, "Linked with Test iPhone. Now add a folder pair.");
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addPair) << "the other sheet stays open";
}

}  // namespace
}  // namespace tw::test
