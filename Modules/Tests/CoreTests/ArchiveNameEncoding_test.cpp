#include "Core/Engine/ArchiveNameEncoding.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

using Core::ArchiveNameEncoding;
using Valid = ArchiveNameEncoding::ValidUTF8;

namespace {

// The names encoded by python3's own codec: raw names as an archive stores them.
std::vector<std::string> encoded(const std::string& codec, const std::vector<std::string>& names) {
    auto args = names;
    args.insert(args.begin(), codec);
    auto result = TestSupport::python(
        "import sys\n"
        "for n in sys.argv[2:]: print(n.encode(sys.argv[1]).hex())\n",
        args);
    std::vector<std::string> raw;
    std::istringstream lines(result.out);
    for (std::string hex; std::getline(lines, hex);) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        raw.push_back(bytes);
    }
    EXPECT_EQ(raw.size(), names.size());
    return raw;
}

}  // namespace

TEST(ArchiveNameEncoding, DetectsTheCodePageOfRawNamesAndReadsThem) {
    struct Case {
        std::string codec;
        ArchiveNameEncoding western;
        std::vector<std::string> names;
        ArchiveNameEncoding expected;
    };
    const Case cases[] = {
        {"cp850", ArchiveNameEncoding::dosLatin, {"Café Noël/résumé.txt", "Übersicht für Jürgen.doc", "año.txt"}, ArchiveNameEncoding::dosLatin},
        {"mac_roman", ArchiveNameEncoding::macRoman, {"Café Noël/résumé.txt", "Übersicht für Jürgen.doc"}, ArchiveNameEncoding::macRoman},
        {"cp866", ArchiveNameEncoding::dosLatin, {"Привет/Документы.txt", "Отчёт за 2020 год.doc", "№5 ведомость.xls"}, ArchiveNameEncoding::dosCyrillic},
        {"cp949", ArchiveNameEncoding::dosLatin, {"한국어 파일/보고서.hwp", "사진 모음.zip"}, ArchiveNameEncoding::korean},
        {"gb18030", ArchiveNameEncoding::dosLatin,
         {"中文文件夹/简体中文说明书.txt", "压缩文件测试报告.doc", "会议记录和工作计划.xls", "我们的项目资料/图片.jpg"}, ArchiveNameEncoding::gb18030},
        {"cp932", ArchiveNameEncoding::dosLatin,
         {"日本語のファイル名.txt", "ソフトウェア/説明書.txt", "プロジェクトの資料/会議の議事録.doc", "写真とビデオ.zip"}, ArchiveNameEncoding::shiftJIS},
        {"cp950", ArchiveNameEncoding::dosLatin,
         {"繁體中文檔案/說明文件.txt", "會議記錄與工作計劃.doc", "我們的專案資料/圖片.jpg", "壓縮檔案測試報告.xls"}, ArchiveNameEncoding::big5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const auto raw = encoded(c.codec, c.names);
        auto found = ArchiveNameEncoding::of(raw, std::nullopt, c.western);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rawValue(), c.expected.rawValue());
        // The library's own reading of legacy bytes is some mojibake; the
        // chosen encoding reads every segment.
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const std::string stored = ArchiveNameEncoding(ArchiveNameEncoding::macRoman).decode(raw[i]).value_or(raw[i]);
            EXPECT_EQ(found->read(raw[i], stored, Valid::unchecked, false), c.names[i]);
        }
    }
}

TEST(ArchiveNameEncoding, ChoosingNeedsNamesAndUTF8NamesNeedNoGuess) {
    EXPECT_EQ(ArchiveNameEncoding::of({}, ArchiveNameEncoding::korean, ArchiveNameEncoding::dosLatin), std::nullopt);
    EXPECT_EQ(ArchiveNameEncoding::of({"\xff\xfe"}, ArchiveNameEncoding::korean, ArchiveNameEncoding::dosLatin),
              std::optional<ArchiveNameEncoding>(ArchiveNameEncoding::korean));
    EXPECT_EQ(ArchiveNameEncoding::of({"plain.txt", "caf\xc3\xa9/\xe6\x97\xa5.txt"}, std::nullopt, ArchiveNameEncoding::dosLatin),
              std::optional<ArchiveNameEncoding>(ArchiveNameEncoding::utf8));
}

TEST(ArchiveNameEncoding, LatinAndCyrillicTestsRejectUnlikelyLetterRuns) {
    const auto western = ArchiveNameEncoding::dosLatin;
    // cp850 "é" (0x82) before "T": a lower-case letter running into an upper-case one.
    EXPECT_NE(ArchiveNameEncoding::detect({"caf\x82Test.txt"}, western), western);
    // cp850 "é" directly before "@" and before "[".
    EXPECT_NE(ArchiveNameEncoding::detect({"caf\x82@home"}, western), western);
    EXPECT_NE(ArchiveNameEncoding::detect({"caf\x82[1]"}, western), western);
    EXPECT_EQ(ArchiveNameEncoding::detect({"caf\x82 [1]"}, western), western);
    // An empty list passes the Latin test.
    EXPECT_EQ(ArchiveNameEncoding::detect({}, ArchiveNameEncoding::macRoman), ArchiveNameEncoding::macRoman);

    // cp866 "Привет" then an ASCII letter: not Cyrillic any more.
    const std::string privet = "\x8f\xe0\xa8\xa2\xa5\xe2";
    EXPECT_EQ(ArchiveNameEncoding::detect({privet + " 1.txt"}, western), ArchiveNameEncoding::dosCyrillic);
    EXPECT_NE(ArchiveNameEncoding::detect({privet + "x.txt"}, western), ArchiveNameEncoding::dosCyrillic);
}

TEST(ArchiveNameEncoding, SixHangulSyllablesMakeKoreanFiveLeaveItToDetection) {
    // EUC-KR syllables of "가나다라마바": 0xB0A1 0xB3AA 0xB4D9 0xB6F3 0xB8B6 0xB9D9.
    const std::string six = "\xb0\xa1\xb3\xaa\xb4\xd9/\xb6\xf3\xb8\xb6\xb9\xd9.txt";
    EXPECT_EQ(ArchiveNameEncoding::detect({six}, ArchiveNameEncoding::dosLatin), ArchiveNameEncoding::korean);
    // Spread over names, the syllables still count together.
    EXPECT_EQ(ArchiveNameEncoding::detect({"\xb0\xa1\xb3\xaa\xb4\xd9", "\xb6\xf3\xb8\xb6\xb9\xd9"}, ArchiveNameEncoding::dosLatin),
              ArchiveNameEncoding::korean);
    // Five syllables: the statistical detection decides among the four
    // candidates (whatever it picks, it is one of them).
    const std::string five = "\xb0\xa1\xb3\xaa\xb4\xd9/\xb6\xf3\xb8\xb6.txt";
    auto guessed = ArchiveNameEncoding::detect({five}, ArchiveNameEncoding::dosLatin);
    EXPECT_TRUE(guessed == ArchiveNameEncoding::gb18030 || guessed == ArchiveNameEncoding::big5 ||
                guessed == ArchiveNameEncoding::shiftJIS || guessed == ArchiveNameEncoding::korean);
    // GB 18030 "北京电话计划" uses only bytes of the Hangul range too, but its
    // Chinese reading falls into two-character words: not Korean.
    EXPECT_NE(ArchiveNameEncoding::detect({"\xb1\xb1\xbe\xa9\xb5\xe7\xbb\xb0\xbc\xc6\xbb\xae.txt"}, ArchiveNameEncoding::dosLatin),
              ArchiveNameEncoding::korean);
    // A byte that is no Hangul syllable ends the Korean test.
    EXPECT_NE(ArchiveNameEncoding::detect({six + "\x81\x40"}, ArchiveNameEncoding::dosLatin), ArchiveNameEncoding::korean);
}

TEST(ArchiveNameEncoding, Utf8TrustCountsDistinctNonASCIISegments) {
    const std::string v1 = "caf\xc3\xa9", v2 = "\xc3\xbc", v3 = "\xe6\x97\xa5";
    const std::string i1 = "caf\x82", i2 = "\x81\x40";
    struct Case {
        std::vector<std::string> names;
        Valid expected;
    };
    const Case cases[] = {
        {{"plain/ascii.txt", "readme"}, Valid::minority},
        {{v1 + "/" + i1, v2 + "/" + i2}, Valid::minority},             // 2 against 2
        {{v1 + "/" + i1, v2 + "/" + i2, v3}, Valid::majority},         // 3 against 2
        {{v1 + "/" + i1, i2, i1 + "/x", i1 + "//" + i1}, Valid::minority},  // a repeated segment counts once: 1 against 2
        {{v1 + "/" + i1, v1 + "/" + i2, v2, v3}, Valid::majority},
    };
    for (const auto& c : cases) EXPECT_EQ(ArchiveNameEncoding::validUTF8(c.names), c.expected);

    // Only the first 4,096 names are looked at.
    std::vector<std::string> names(4096, i1);
    names.push_back(v1);
    names.push_back(v2);
    EXPECT_EQ(ArchiveNameEncoding::validUTF8(names), Valid::minority);
    names.erase(names.begin() + 4094, names.begin() + 4096);
    EXPECT_EQ(ArchiveNameEncoding::validUTF8(names), Valid::majority);
}

TEST(ArchiveNameEncoding, ReadsSegmentByWhatItsTrustAllows) {
    const ArchiveNameEncoding sjis = ArchiveNameEncoding::shiftJIS;
    const std::string nihon = "\x93\xfa\x96\x7b";        // 日本 in CP932
    const std::string nihonUTF8 = "\xe6\x97\xa5\xe6\x9c\xac";
    const std::string cafeUTF8 = "caf\xc3\xa9";           // valid UTF-8; "cafﾃｩ" in CP932
    // Empty segments stay; a shorter stored text shortens the result.
    EXPECT_EQ(sjis.read("/" + nihon + "//a", "/X//a", Valid::unchecked, false), "/" + nihonUTF8 + "//a");
    EXPECT_EQ(sjis.read(nihon + "/a/b", "X/a", Valid::unchecked, false), nihonUTF8 + "/a");
    // A segment the encoding cannot decode keeps the library's text.
    EXPECT_EQ(sjis.read("\x81/" + nihon, "lib/X", Valid::unchecked, false), "lib/" + nihonUTF8);
    // unchecked reads even valid UTF-8 in the chosen encoding.
    EXPECT_EQ(sjis.read(cafeUTF8, "caf\xc3\xa9", Valid::unchecked, false), "caf\xef\xbe\x83\xef\xbd\xa9");
    // majority keeps UTF-8-valid segments as stored, reads the others.
    EXPECT_EQ(sjis.read(cafeUTF8 + "/" + nihon, "S/X", Valid::majority, false), "S/" + nihonUTF8);
    // minority reads a valid-UTF-8 segment only when that reveals East Asian
    // text, and keeps it when its UTF-8 reading is East Asian already.
    EXPECT_EQ(sjis.read(cafeUTF8, "S", Valid::minority, false), "caf\xef\xbe\x83\xef\xbd\xa9");
    EXPECT_EQ(sjis.read(nihonUTF8, "S", Valid::minority, false), "S");
    EXPECT_EQ(ArchiveNameEncoding(ArchiveNameEncoding::dosLatin).read(cafeUTF8, "S", Valid::minority, false), "S");
}

TEST(ArchiveNameEncoding, RejoinsDoubleByteCharactersCutAtBackslashSeconds) {
    const ArchiveNameEncoding sjis = ArchiveNameEncoding::shiftJIS;
    // "ソフト" in CP932 is 83 5C 83 74 83 67: its first character ends in 0x5C,
    // which the library took for a separator.
    const std::string cut = "dir/\x83/\x83t\x83g.txt";
    EXPECT_EQ(sjis.read(cut, "dir/A/Bt.txt", Valid::unchecked, true), "dir/\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88.txt");
    // Without the hint the pieces are read one by one ("\x83" alone cannot be).
    EXPECT_EQ(sjis.read(cut, "dir/A/B.txt", Valid::unchecked, false), "dir/A/\xe3\x83\x95\xe3\x83\x88.txt");
    // A lead byte that no join completes stays as it was, and the later parts
    // are read on their own.
    EXPECT_EQ(sjis.read("\x83/\x80/a", "L/M/a", Valid::unchecked, true), "L/M/a");
}

TEST(ArchiveNameEncoding, NamesAreExactAndEveryCaseConverts) {
    const auto& all = ArchiveNameEncoding::allCases();
    ASSERT_EQ(all.size(), 22u);
    EXPECT_EQ(all.front(), ArchiveNameEncoding::utf8);
    EXPECT_EQ(all.back(), ArchiveNameEncoding::windowsBaltic);
    std::unordered_set<ArchiveNameEncoding> seen;
    for (auto e : all) {
        EXPECT_EQ(ArchiveNameEncoding::fromRawValue(e.rawValue()), std::optional<ArchiveNameEncoding>(e));
        EXPECT_TRUE(e.decodes("plain-ascii.txt")) << e.rawValue();
        EXPECT_FALSE(e.localizedName().empty());
        seen.insert(e);
    }
    EXPECT_EQ(seen.size(), 22u);
    EXPECT_EQ(ArchiveNameEncoding::fromRawValue("ShiftJIS"), std::nullopt);
    EXPECT_EQ(ArchiveNameEncoding::fromRawValue("cp932"), std::nullopt);
    EXPECT_FALSE(ArchiveNameEncoding(ArchiveNameEncoding::shiftJIS).decodes("\x81"));
    EXPECT_FALSE(ArchiveNameEncoding(ArchiveNameEncoding::utf8).decodes("\xed\xa0\x80"));  // a surrogate
}

// A few short names give the statistical detector too little to tell the
// double-byte code pages apart; the candidate that reads every name without
// error or stand-in characters then wins, and among several the one whose
// reading forms words. Longer samples decide as before.
TEST(ArchiveNameEncoding, ShortSamplesGoToTheCandidateThatReadsThem) {
    struct Case {
        std::string codec;
        std::vector<std::string> names;
        ArchiveNameEncoding expected;
    };
    const Case cases[] = {
        {"cp950", {"資料.txt", "資訊.txt"}, ArchiveNameEncoding::big5},
        {"cp950", {"資料.txt"}, ArchiveNameEncoding::big5},
        {"cp950", {"繁體中文檔案/說明文件.txt", "會議記錄與工作計劃.doc"}, ArchiveNameEncoding::big5},
        {"cp949", {"사진.jpg", "문서.txt"}, ArchiveNameEncoding::korean},
        {"cp949", {"한국어 파일/보고서.hwp", "사진 모음.zip"}, ArchiveNameEncoding::korean},
        {"cp932", {"資料.txt", "写真.jpg"}, ArchiveNameEncoding::shiftJIS},
        {"cp932", {"データ.txt"}, ArchiveNameEncoding::shiftJIS},
        {"cp932", {"日本語のファイル名.txt", "ソフトウェア/説明書.txt"}, ArchiveNameEncoding::shiftJIS},
        {"gb18030", {"资料.txt", "图片.jpg"}, ArchiveNameEncoding::gb18030},
        {"gb18030", {"中文文件夹/简体中文说明书.txt", "压缩文件测试报告.doc"}, ArchiveNameEncoding::gb18030},
        {"cp866", {"Отчёт.txt"}, ArchiveNameEncoding::dosCyrillic},
        {"cp866", {"Привет/Документы.txt", "Отчёт за 2020 год.doc"}, ArchiveNameEncoding::dosCyrillic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec + " " + c.names.front());
        const auto raw = encoded(c.codec, c.names);
        auto found = ArchiveNameEncoding::of(raw, std::nullopt, ArchiveNameEncoding::dosLatin);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rawValue(), c.expected.rawValue());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            EXPECT_EQ(found->read(raw[i], raw[i], Valid::unchecked, false), c.names[i]);
        }
    }
}
