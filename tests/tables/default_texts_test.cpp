/*
 * Checks a table of 801 numbered interface texts whose entries 0 to 703 have defaults and whose
 * entries 704 to 800 start empty. Texts are held in code page 1251, so each expected UTF-8 literal
 * goes through W before it is compared. Numbers outside 0 to 800 read as an empty text and refuse
 * replacement. Copies are independent, and replacing an entry never alters the built-in defaults.
 */
#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "tables/default_texts.h"

using platform::W;

TEST(DefaultTexts, FirstLastAndEmptyEntries) {
    DefaultTexts t;
    EXPECT_EQ(t[0], W("Все"));
    EXPECT_EQ(t[0], "\xC2\xF1\xE5");  // code page 1251 bytes
    EXPECT_EQ(t[703], "SMSEmail");
    for (int n = 0; n < 704; ++n) EXPECT_FALSE(t[n].empty()) << n;
    for (int n = 704; n <= 800; ++n) EXPECT_EQ(t[n], "") << n;
    EXPECT_EQ(t[-1], "");
    EXPECT_EQ(t[801], "");
}

TEST(DefaultTexts, TextsAreKeptExactly) {
    DefaultTexts t;
    struct Case { int n; const char* utf8; } cases[] = {
        {311, "Прохождение в системе - "},
        {678, "Временные интервалы "},
        {344, "График \"Нет теста\" за день"},
        {683, "АРМ \"Учет клиентов\""},
        {67, "Пользователь - %s . Добро пожаловать в систему."},
        {204, "Объект с номером %d уже присутствует в системе"},
        {293, "Список%sобъектов"},
        {297, "Количество%sустановленного%sоборудования"},
        {701, "Драйвер Delta"},
    };
    for (const auto& k : cases) EXPECT_EQ(t[k.n], W(k.utf8)) << k.n;
    // Trailing spaces are part of the text, so trimming an entry on load would fail here.
    EXPECT_EQ(t[311].back(), ' ');
    EXPECT_EQ(t[678].back(), ' ');
    EXPECT_NE(t[437].find("  "), std::string::npos);
    EXPECT_NE(t[437].find("<<"), std::string::npos);
    // These entries serve as format strings, so the placeholders must survive unchanged.
    for (int n : {67, 293, 294, 296, 297, 298, 339, 340})
        EXPECT_NE(t[n].find("%s"), std::string::npos) << n;
    EXPECT_NE(t[204].find("%d"), std::string::npos);
}

TEST(DefaultTexts, EveryDefaultIsRepresentableInTheCodePage) {
    for (int n = 0; n < DefaultTexts::kCount; ++n) {
        EXPECT_EQ(platform::Cp1251ToUtf8(DefaultTexts::Default(n)), DefaultTexts::DefaultUtf8(n)) << n;
    }
}

TEST(DefaultTexts, ReplacingChangesOnlyThatEntryOfThatCopy) {
    DefaultTexts a;
    // The copy is taken before the replacement, so b must still show the default for entry 5.
    DefaultTexts b = a;
    EXPECT_TRUE(a.Replace(5, W("Другой текст")));
    EXPECT_TRUE(a.Replace(800, "last"));
    EXPECT_FALSE(a.Replace(801, "x"));
    EXPECT_FALSE(a.Replace(-1, "x"));
    EXPECT_EQ(a[5], W("Другой текст"));
    EXPECT_EQ(a[800], "last");
    EXPECT_EQ(a[4], W("Неисправности"));
    EXPECT_EQ(a[6], W("Нет теста"));
    EXPECT_EQ(b[5], W("Проверить"));
    EXPECT_EQ(DefaultTexts()[5], W("Проверить"));
    EXPECT_EQ(DefaultTexts::Default(5), W("Проверить"));
}
