// The born-digital text of the benchmark pages: English, Simplified and Traditional Chinese prose written for
// this benchmark, laid out as pages of short lines so that each page fills most of a Letter page.
#pragma once

#include <string>
#include <vector>

namespace quorvel::bench {

// The three lists run in parallel: index i holds the same statement in each language, so index 6
// is the temperature sentence in all of them. Add, drop or reorder an entry in all three together
// to keep that pairing. Entries are plain ASCII and carry no trailing space, so joining two of
// them needs a separator.
inline const std::vector<std::string> kEnglishSentences = {
    "Researchers often keep scanned copies of older papers that were never published in digital form.",
    "Optical character recognition turns the printed page back into text that can be searched and quoted.",
    "The accuracy of recognition depends on resolution, contrast, font shape and the language model used.",
    "A resolution of three hundred dots per inch is the common starting point for printed documents.",
    "Lower resolutions save time and memory, but small letters and punctuation begin to break apart.",
    "Every experiment in this study was repeated three times with independent samples and fresh reagents.",
    "The measured temperature remained stable within two tenths of a degree during the whole procedure.",
    "Statistical significance was assessed with a permutation test that makes no assumption of normality.",
    "Participants completed the questionnaire before and after the intervention, without time pressure.",
    "Further work should examine whether the effect persists across different populations and settings.",
    "The appendix lists every instrument, its calibration history, and the software versions involved.",
    "Evidence quoted from a page must point at the exact characters, so the page text has to be faithful.",
    "Machine learning models trained on synthetic data sometimes fail on the noise of real scanners.",
    "Citation networks reveal how quickly an idea travels between neighbouring fields of research.",
};

// Chinese entries contain no spaces, so lines can't be broken at word gaps as in English. Sizes
// count bytes: in UTF-8 each character here, full-width punctuation included, takes three, so the
// seven characters of "在整个过程中，" give 21. A cut at an offset that isn't a multiple of three splits
// a character.
inline const std::vector<std::string> kSimplifiedSentences = {
    "研究人员常常保存一些从未以数字形式出版的旧论文扫描件。",
    "光学字符识别可以把印刷页面重新变成能够搜索和引用的文字。",
    "识别的准确度取决于分辨率、对比度、字体形状以及所用的语言模型。",
    "对于印刷文件，每英寸三百点的分辨率是常见的起点。",
    "较低的分辨率可以节省时间和内存，但小字和标点会开始断裂。",
    "本研究中的每个实验都使用独立样本和新鲜试剂重复了三次。",
    "在整个过程中，测得的温度稳定在零点二度以内。",
    "统计显著性采用置换检验进行评估，不需要假设数据服从正态分布。",
    "参与者在干预前后完成了问卷，没有时间上的压力。",
    "今后的工作应当考察这种效应是否在不同人群和环境中依然存在。",
    "附录列出了每台仪器、其校准记录以及所用软件的版本。",
    "从页面引用的证据必须指向确切的字符，因此页面文字必须忠实可靠。",
    "用合成数据训练的机器学习模型有时无法应对真实扫描仪的噪声。",
    "引文网络揭示了一个想法在相邻研究领域之间传播的速度。",
};

// Wording differs from the Simplified list as well as script: 内存 becomes 記憶體 and 软件 becomes 軟體. A
// character-by-character conversion would not reproduce these entries, and lengths can differ (two
// characters against three for 内存), so line breaks or offsets worked out for one list don't carry
// over to the other.
inline const std::vector<std::string> kTraditionalSentences = {
    "研究人員常常保存一些從未以數位形式出版的舊論文掃描檔。",
    "光學字元辨識可以把印刷頁面重新變成能夠搜尋和引用的文字。",
    "辨識的準確度取決於解析度、對比度、字體形狀以及所用的語言模型。",
    "對於印刷文件，每英寸三百點的解析度是常見的起點。",
    "較低的解析度可以節省時間和記憶體，但小字和標點會開始斷裂。",
    "本研究中的每個實驗都使用獨立樣本和新鮮試劑重複了三次。",
    "在整個過程中，測得的溫度穩定在零點二度以內。",
    "統計顯著性採用置換檢定進行評估，不需要假設資料服從常態分佈。",
    "參與者在介入前後完成了問卷，沒有時間上的壓力。",
    "今後的工作應當考察這種效應是否在不同族群和環境中依然存在。",
    "附錄列出了每台儀器、其校準紀錄以及所用軟體的版本。",
    "從頁面引用的證據必須指向確切的字元，因此頁面文字必須忠實可靠。",
    "用合成資料訓練的機器學習模型有時無法應對真實掃描器的雜訊。",
    "引文網路揭示了一個想法在相鄰研究領域之間傳播的速度。",
};

}  // namespace quorvel::bench
