#include "ui/sheets/AddPhoneSheet.h"

#include <QDialog>
#include <QFile>
#include <QTest>

#include <regex>

#include "ImageProbe.h"
#include "WindowsFixture.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "support/DeviceTestServer.h"
#include "support/LinkUrl.h"
#include "support/Waiting.h"
#include "sync/PhoneLinking.h"
#include "ui/look/Buttons.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"

using namespace tw;

namespace tw::test {
namespace {

const QString waiting = QStringLiteral("Waiting for the iPhone. The code works for 10 minutes.");

TwButton* cancelButton(QWidget& sheet) {
    for (auto* button : sheet.findChildren<TwButton*>())
        if (button->label() == QStringLiteral("Cancel")) return button;
    return nullptr;
}

// The sheet over a model whose launch options a test may set first.
class AddPhoneSheetTest : public WindowsFixture {
protected:
    void SetUp() override {}
    void open(LaunchOptions options = {}) {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        options.data = (dir / "data").string();
        model = std::make_unique<AppModel>(options);
        model->setSheet(AppModel::Sheet::addPhone);
        sheet = std::make_unique<AddPhoneSheet>(*model);
        work = sheet->work();
    }
    // The link thread holds the store: it must be gone before the model.
    void TearDown() override {
        sheet.reset();
        if (work) {
            EXPECT_TRUE(eventuallyOnGui([&] { return work.use_count() == 1; })) << "the link thread ends";
        }
        WindowsFixture::TearDown();
    }

    std::unique_ptr<AddPhoneSheet> sheet;
    std::shared_ptr<const DialogWork> work;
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
    EXPECT_EQ(url, phoneLinkUrl(key, secret, model->store().computerName()));

    QFile written(QString::fromStdString(linkFile.string()));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), sheet->link().toUtf8()) << "the whole link and nothing else";

    EXPECT_EQ(sheet->status().text(), waiting);
    EXPECT_FALSE(sheet->status().warning());
    for (const Palette* palette : {&Palette::light(), &Palette::darkTheme()}) {
        Theme theme(palette->dark ? Theme::Choice::dark : Theme::Choice::light);
        Theme::markThemed(sheet.get());
        const QImage image = renderWidget(*sheet, sheet->sizeHint());
        EXPECT_EQ(decodeQr(image), sheet->link()) << "dark " << palette->dark;
    }

    std::shared_ptr<const DialogWork> againWork;
    {
        AddPhoneSheet again(*model);
        EXPECT_NE(secretOf(again.link().toStdString()), secret) << "every opening has a secret of its own";
        againWork = again.work();
        again.cancel();
        EXPECT_TRUE(againWork->cancelled());
    }
    EXPECT_TRUE(eventuallyOnGui([&] { return againWork.use_count() == 1; }));
}

TEST_F(AddPhoneSheetTest, APhoneAtTheTestHostIsStoredSelectedAndGreeted) {
    DeviceTestServer phone{dir / "phone"};
    LaunchOptions options;
    options.testHost = "127.0.0.1:" + std::to_string(phone.port());
    // The phone reads the link before the sheet shows it: the test host is tried in a loop, so set the
    // secret as soon as the link exists.
    open(options);
    phone.setPairingSecret(secretOf(sheet->link().toStdString()));

    const std::string id = hex(crypto::sha256(phone.publicKey()));
    ASSERT_TRUE(eventuallyOnGui([&] { return model->selectedPhone() == id; }));
    ASSERT_EQ(model->phones().size(), 1u);
    EXPECT_EQ(model->phones()[0].host, "127.0.0.1");
    EXPECT_EQ(model->phones()[0].port, phone.port());
    ASSERT_FALSE(model->activity().empty());
    EXPECT_EQ(model->activity().front().text, "Linked with Test iPhone. Now add a folder pair.");
    EXPECT_EQ(model->sheet(), std::nullopt) << "linking closes the sheet";
}

TEST_F(AddPhoneSheetTest, CancelAndTheTestWordEndTheWork) {
    struct Case {
        const char* why;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"a click on Cancel", [this] { QTest::mouseClick(cancelButton(*sheet), Qt::LeftButton); }},
        {"Space on Cancel", [this] { QTest::keyClick(cancelButton(*sheet), Qt::Key_Space); }},
        {"the test word", [this] { emit model->testSheetCommand(QStringLiteral("cancel")); }},
        {"going away", [this] { sheet.reset(); }},
    };
    for (const Case& c : cases) {
        open();
        emit model->testSheetCommand(QStringLiteral("Cancel"));
        emit model->testSheetCommand(QStringLiteral("close"));
        EXPECT_FALSE(work->cancelled()) << c.why << ": other words are ignored";
        EXPECT_EQ(model->sheet(), AppModel::Sheet::addPhone);

        c.act();
        EXPECT_TRUE(work->cancelled()) << c.why;
        if (sheet) {
            EXPECT_EQ(model->sheet(), std::nullopt) << c.why;
        }
        TearDown();
    }
    work.reset();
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
        const auto sessions = phone.sessions();
        return !sessions.empty() && sessions.back().welcomed;
    }));
    sheet->cancel();
    model->setSheet(AppModel::Sheet::addPair);
    sheet.reset();

    const std::string id = hex(crypto::sha256(phone.publicKey()));
    ASSERT_TRUE(eventuallyOnGui([&] { return model->selectedPhone() == id; }));
    EXPECT_EQ(model->phones().size(), 1u);
    EXPECT_EQ(model->activity().front().text, "Linked with Test iPhone. Now add a folder pair.");
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addPair) << "the other sheet stays open";
}

}  // namespace
}  // namespace tw::test
