/*
 * Builds the forms around one DeskMain and one `cl` and carries calls between them. DeskMain's
 * view calls go to the login, splash and main forms, with the login and splash texts copied to
 * Echo; requests from the map window and the objects grid are queued on Net.
 */
#include "desk/desk_program.h"

#include <mutex>

#include "platform/cp1251.h"

namespace desk {

// Main receives *this before the forms are built, so DeskMain's constructor may keep the reference
// but must not call it.
DeskProgram::DeskProgram(platform::EventLoop& loop, const std::string& workDir, platform::SoundPlayer& player)
    : Main(loop, *this, workDir),
      Net(Main, workDir),
      Form1(Main),
      Form2(Main, player),
      Form4(Main, [this](TGFDataS& c) { return Net.QueueDataMessage(c); }, &loop) {
    Main.Attach(&Net);
    Form2.ShowCard = [this] {
        TGFDataS card;
        {
            // The card is copied under the lock and shown after its release, so `cl` need not wait
            // while the form fills.
            std::lock_guard<tables::TableLock> g(Main.TableLock());
            card = Main.Card;
        }
        Form5.CardReceived(card);
    };
    Form2.ShowMap = [this] { Form4.MapReceived(); };
    Form2.ListMaps = [this](std::string_view container) {
        TGFDataS list;
        if (list.LoadFromBytes(container)) Form4.MapListReceived(list);
    };
    // The map list of the object of a data row of the objects grid.
    Form2.Objects.AdvStringGrid2.OnDblClickCell = [this](int, int row) {
        TGFDataS request;
        if (ObjectRowMapListRequest(Main, Form2.Objects.Rows, row, request)) Net.QueueDataMessage(request);
    };
}

// `cl` works on Main, so it is joined before the members are destroyed.
DeskProgram::~DeskProgram() { Stop(); }

void DeskProgram::Create(bool startNetwork) {
    if (startNetwork) Form2.StartNetwork = [this] { Net.Start(); };
    Form2.FormCreate();
    Form1.Show();
}

void DeskProgram::Stop() {
    Net.RequestGoodbye();
    Net.Join();
}

void DeskProgram::LoginStatus(const std::string& text) {
    Form1.ShowStatus(text);
    if (Echo) Echo(text);
}

void DeskProgram::SplashText(const std::string& text) {
    Form3.ShowText(text);
    if (Echo) Echo(text);
}

void DeskProgram::SplashProgress(int max, int position) { Form3.ShowProgress(max, position); }

void DeskProgram::SplashShown(bool shown) {
    if (shown) Form3.Show();
    else Form3.Hide();
}

void DeskProgram::LoginShown(bool shown) {
    if (shown) Form1.Show();
    else Form1.Hide();
}

void DeskProgram::MainShown(bool shown) {
    if (shown) {
        Form2.Form.Show();
        if (Echo) Echo("tables loaded");
    } else {
        Form2.Form.Hide();
    }
}

void DeskProgram::OkEnabled(bool enabled) {
    Form1.SetOkEnabled(enabled);
    // Disabling is passed over, since OkClick does that when a login starts, not when one fails.
    if (enabled && LoginWaits) LoginWaits();
}

}  // namespace desk
