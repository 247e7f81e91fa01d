// The import folder of the real server: a template file made from a base
// image (0x02200051) under a new name, and a script that lists a base for
// the duty operators' program, creates it and adds fields; the bases, the
// fields, the "ini\" file and the exact "export\" lines, the files deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ini.h"

namespace {

using e2e::Client;
using e2e::Message;
using e2e::RunningServer;

constexpr char kPassword[] = "demo";

std::string Name8(std::string_view name) { return e2e::Str(name, 8); }

class ImportFolderE2E : public ::testing::Test {
protected:
    ImportFolderE2E()
        : server({}, kPassword, [](RunningServer& s) {
              std::filesystem::create_directories(s.dir / "export");
              e2e::WriteFile(s.dir / "ini/oper.ini", "[LoadDataBase]\r\n1=object\r\n2=\r\n");
          }) {}

    // Drops a file into "import\" under a temporary name and renames it in,
    // as an installer would.
    void Drop(const std::string& name, const std::string& content) {
        const std::string temp = server.dir / ("import/" + name + ".part");
        e2e::WriteFile(temp, content);
        std::filesystem::rename(temp, server.dir / ("import/" + name));
    }
    bool Handled(const std::string& name) {
        return e2e::WaitUntil([&] { return !std::filesystem::exists(server.dir / ("import/" + name)); });
    }
    // The "export\" lines of a file, without their date and time.
    std::vector<std::string> Lines(const std::string& name) {
        std::vector<std::string> out;
        std::istringstream in(e2e::ReadFile(server.dir / ("export/" + name + ".log")));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(platform::Cp1251ToUtf8(line.substr(line.find(' ', 11))));
        }
        return out;
    }

    RunningServer server;
};

TEST_F(ImportFolderE2E, TemplateFileMadeFromABaseImageBecomesANewTemplateBase) {
    Client c(server.clientPort);
    ASSERT_EQ(c.Ask(0x02000002, e2e::Login(1, server.Hash(kPassword)), 1).size(), 18u + 63u);
    const std::string image = c.Ask(0x02200051, Name8("sh000101"), 2).substr(18);
    ASSERT_GT(image.size(), 17u);
    ASSERT_EQ(image.substr(0, 8), std::string("\xFF\xEE\xEE\xFF\x01\x00\x00\x00", 8));
    ASSERT_EQ(image.substr(8, 9), Name8("sh000101"));

    std::string renamed = image;
    renamed.replace(8, 9, Name8("sh0001fe"));
    Drop("new.kof", renamed);
    ASSERT_TRUE(Handled("new.kof")) << server.Log();
    ASSERT_TRUE(e2e::WaitUntil([&] { return !Lines("new.kof").empty(); })) << server.Log();
    EXPECT_EQ(Lines("new.kof"), std::vector<std::string>{" Импорт шаблона успешен"});
    platform::IniFile desc(server.dir / "data/sh0001fe.gfb");
    EXPECT_EQ(desc.ReadInteger("Main", "Type", 0), 2);

    // The same template again: it exists.
    Drop("again.kof", renamed);
    ASSERT_TRUE(Handled("again.kof")) << server.Log();
    ASSERT_TRUE(e2e::WaitUntil([&] { return !Lines("again.kof").empty(); })) << server.Log();
    EXPECT_EQ(Lines("again.kof"), std::vector<std::string>{" Ошибка при импорте шаблона. Шаблон существует."});
}

TEST_F(ImportFolderE2E, ScriptListsCreatesAndAltersABase) {
    Drop("setup.kim",
         platform::W("Сценарий установки\r\n"
                     "[COM]\r\n"
                     "ADDCLIENTDATABASE progopervaldor newbase\r\n"
                     "ADDCLIENTDATABASE progopervaldor object\r\n"
                     "[COMEND]\r\n"
                     "[SQL]\r\n"
                     "CREATE TABLE newbase\r\n"
                     "title string 20\r\n"
                     "amount integer\r\n"
                     ";\r\n"
                     "ALTER TABLE newbase\r\n"
                     "ADD extra int64\r\n"
                     "ADD title string 5\r\n"
                     ";\r\n"
                     "CREATE TABLE bad.name\r\n"
                     "x integer\r\n"
                     ";\r\n"
                     "[SQLEND]\r\n"));
    ASSERT_TRUE(Handled("setup.kim")) << server.Log();
    ASSERT_TRUE(e2e::WaitUntil([&] { return Lines("setup.kim").size() >= 6; })) << server.Log();
    EXPECT_EQ(Lines("setup.kim"),
              (std::vector<std::string>{
                  " Добавление базы progopervaldor newbase в список загружаемых баз Дежурного оператора успешно",
                  " Ошибка при добавление базы progopervaldor object в список загружаемых баз Дежурного оператора",
                  " Добавление базы newbase успешно",
                  " Добавление поля extra в базу newbase успешно",
                  " При добавлении поля title в базу newbase произошла ошибка. Поле существует.",
                  " Пропущено недопустимое имя базы bad.name",
              }));
    platform::IniFile oper(server.dir / "ini/oper.ini");
    EXPECT_EQ(oper.ReadString("LoadDataBase", "2"), "newbase");
    EXPECT_EQ(oper.ReadString("LoadDataBase", "3"), "");

    const std::string desc = e2e::ReadFile(server.dir / "data/newbase.gfb");
    // (The width the string's line gets is the database thread's rule.)
    for (const char* field : {"=title String ", "=amount Integer\r\n", "=extra Int64\r\n"})
        EXPECT_NE(desc.find(field), std::string::npos) << field << "\n" << desc;
    EXPECT_FALSE(std::filesystem::exists(server.dir / "data/bad.name.gfb"));
}

}  // namespace
