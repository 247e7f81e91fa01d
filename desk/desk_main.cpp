/*
 * Drives the login, the loading of the tables and the outgoing table commands on the main thread,
 * keeping the state in DeskMain and mirroring it to DeskViews. OkClick lets `cl` connect;
 * StartLoader turns on a timer whose LoaderTick asks for the texts, then the table list, then the
 * tables. The later steps wait for flags and job marks kept under TableLock, so a tick that finds
 * nothing new just returns. ReturnToLogin drops the loaded data, and StartLoader begins again at
 * step 0.
 */
#include "desk/desk_main.h"

#include <mutex>

#include "desk/cl.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"

namespace desk {

namespace {

constexpr double kLoaderRetryDays = kLoaderRetrySeconds / 86400.0;

}  // namespace

DeskMain::DeskMain(platform::EventLoop& loop, DeskViews& views, std::string workDir)
    : Now([] { return platform::Now(); }),
      LoaderTimer(loop, kLoaderIntervalMs, [this] { LoaderTick(); }),
      Tables([this](tables::TGFBaseC&, int32_t command, const void* data, int32_t size) {
          SendTableCommand(command, data, size);
      }),
      WorkDir(std::move(workDir)),
      loop_(loop),
      views_(views) {
    LoaderTimer.SetEnabled(false);
}

DeskMain::~DeskMain() { LoaderTimer.SetEnabled(false); }

// ---- login form ----

void DeskMain::OkClick() {
    OkEnabled = false;
    views_.OkEnabled(false);
    LoginLabel = platform::W("Соединение");
    views_.LoginStatus(LoginLabel);
    if (!net_) return;
    net_->ConnectNow();
    net_->SetAutoConnect(true);
}

void DeskMain::PasswordKeyDown(int key) {
    if (key == 13) OkClick();
}

void DeskMain::CancelClick() {
    if (net_) net_->SetAutoConnect(false);
    if (Exit) Exit(0);
}

void DeskMain::ShowRequestingAccess() {
    LoginLabel = platform::W("Запрос доступа");
    views_.LoginStatus(LoginLabel);
}

void DeskMain::ShowNoConnection() {
    if (!LoginVisible) return;
    LoginLabel = platform::W("Связь с сервером отсутствует");
    views_.LoginStatus(LoginLabel);
    if (net_) net_->SetAutoConnect(false);
    OkEnabled = true;
    views_.OkEnabled(true);
}

void DeskMain::ShowAccessDenied() {
    if (!LoginVisible) return;
    LoginLabel = platform::W("Пользователь не найден");
    views_.LoginStatus(LoginLabel);
    // The label is set before Ok is enabled, because enabling can run DeskProgram's LoginWaits,
    // which in the headless run reads LoginLabel to choose between exit codes 2 and 3.
    OkEnabled = true;
    views_.OkEnabled(true);
}

void DeskMain::StepActivity() { Activity = Activity >= 16 ? 1 : Activity + 1; }

void DeskMain::ShowProgress(int max, int position) { views_.SplashProgress(max, position); }

void DeskMain::ReturnToLogin() {
    CloseOnlyHides = true;
    LoginVisible = true;
    views_.LoginShown(true);
    MainVisible = false;
    views_.MainShown(false);
    if (MainWindowHidden) MainWindowHidden();
    // The tables and the values that refer to them are cleared under one hold of the lock, so `cl`
    // cannot see an MvdIndex that points into an emptied set.
    std::lock_guard<tables::TableLock> g(TableLock());
    Tables.DropAll();
    Jobs.clear();
    MvdIndex = -1;
    TextsLoaded = false;
    TableListReceived = false;
}

// ---- tables ----

MvdFieldNumbers MvdFieldsOf(const tables::TGFBaseC& t) {
    MvdFieldNumbers f;
    f.status = t.FieldNumber("status");
    f.city = t.FieldNumber("city");
    f.name = t.FieldNumber("name");
    f.nameoa = t.FieldNumber("nameoa");
    f.tel = t.FieldNumber("tel");
    f.address = t.FieldNumber("address");
    return f;
}

int32_t DeskMain::FindTable(std::string_view name) const {
    const auto all = Tables.All();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i]->NameTable == name) return static_cast<int32_t>(i);
    return -1;
}

void DeskMain::SubscribeTable(std::string_view name) {
    if (!net_ || !net_->AutoConnect() || !net_->Connected()) return;
    std::string payload;
    platform::ByteWriter(payload).shortString(name, 8);
    net_->QueueMessage(code::kSubscribe, payload);
}

// A size of zero or less sends an empty payload and leaves data unread; a negative one would
// otherwise become a huge size_t.
void DeskMain::SendTableCommand(int32_t command, const void* data, int32_t size) {
    if (!net_) return;
    net_->QueueMessage(static_cast<uint32_t>(command),
                       size > 0 ? std::string_view(static_cast<const char*>(data), static_cast<size_t>(size))
                                : std::string_view());
}

// ---- loader ----

void DeskMain::StartLoader() {
    SplashVisible = true;
    views_.SplashShown(true);
    LoaderStep = 0;
    LoaderTimer.SetEnabled(true);
}

void DeskMain::RunLoaderNow() {
    LoaderTick();
    // Restarted only if the tick left the timer on: the tick that finishes or gives up the loading
    // turns it off for good.
    if (LoaderTimer.Enabled()) {
        LoaderTimer.SetEnabled(false);
        LoaderTimer.SetEnabled(true);
    }
}

void DeskMain::LoaderRequest(LoadJob& job) {
    SplashLabel = job.Caption;
    views_.SplashText(SplashLabel);
    std::string payload;
    platform::ByteWriter(payload).shortString(job.Name, 8).u8(1);
    if (!net_) return;
    net_->QueueMessage(code::kTableRequest, payload);
    net_->ExpectReceive();
}

void DeskMain::LoaderTick() {
    if (!net_) return;
    if (LoaderStep == 0) {
        SplashLabel = platform::W("Загрузка строк ресурсов");
        views_.SplashText(SplashLabel);
        {
            std::lock_guard<tables::TableLock> g(TableLock());
            // Cleared before the request is queued; done afterwards, it could wipe out an answer
            // that had already come and leave step 1 waiting.
            TextsLoaded = false;
        }
        net_->QueueMessage(code::kTextsRequest, {});
        net_->ExpectReceive();
        LoaderStep = 1;
        return;
    }
    std::unique_lock<tables::TableLock> g(TableLock());
    if (LoaderStep == 1) {
        if (!TextsLoaded) return;
        TableListReceived = false;
        g.unlock();
        net_->QueueMessage(code::kTableListRequest, {});
        net_->ExpectReceive();
        LoaderStep = 2;
        return;
    }
    if (!TableListReceived) return;
    const double now = Now();
    size_t walked = 0, done = 0, idle = 0;
    // Walks from the last job to the first and stops at the first one requested but not done.
    // Within 10 seconds of its request the tick only waits; after that the job is sent again. A
    // job marked Requested with RequestTime still 0 is therefore sent at once.
    for (size_t k = Jobs.size(); k-- > 0;) {
        LoadJob& j = Jobs[k];
        ++walked;
        if (j.Done) {
            ++done;
            continue;
        }
        if (!j.Requested) {
            ++idle;
            continue;
        }
        if (j.RequestTime + kLoaderRetryDays > now) return;
        ++j.Tries;
        j.RequestTime = now;
        // Tries is raised before this test, so the 50th attempt ends the program instead of going
        // out: a job is sent at most 49 times.
        if (j.Tries >= kLoaderMaxTries) {
            g.unlock();
            LoaderTimer.SetEnabled(false);
            platform::ui::ShowMessage("Не удалось запросить данные с сервера. Программа остановлена");
            if (Exit) Exit(1);
            return;
        }
        // The request is made from a copy, because `cl` may change Jobs once the lock is released
        // and j could then dangle.
        LoadJob copy = j;
        g.unlock();
        LoaderRequest(copy);
        return;
    }
    // Starts the first job when none is done or requested. With three jobs, one done and two idle,
    // neither this test nor the next one lets the tick go on, so nothing is sent until a job is
    // marked Requested.
    if (walked > 0 && idle == walked) {
        LoadJob& j = Jobs.front();
        j.Requested = 1;
        ++j.Tries;
        j.RequestTime = now;
        LoadJob copy = j;
        g.unlock();
        LoaderRequest(copy);
        return;
    }
    if (done != walked) return;
    // Every job done (or none at all): the loading is finished.
    g.unlock();
    LoaderTimer.SetEnabled(false);
    net_->SetLoaded();
    SplashVisible = false;
    views_.SplashShown(false);
    MainVisible = true;
    views_.MainShown(true);
    if (MainWindowLoaded) MainWindowLoaded();
    LoginVisible = false;
    views_.LoginShown(false);
}

}  // namespace desk
