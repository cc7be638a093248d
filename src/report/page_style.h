// The two styles of the result page, chosen by [Main] PageStyle=: "modern"
// (the default), a page made to be read at a glance (CModernPage), or
// "classic", the page as it always was, byte for byte (CResultPage). The
// setting is read at each Start and never written back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "report/result_sink.h"

enum class PageStyle { modern, classic };

// The style a setting's value names: either name in any letter case, blanks
// around it ignored. Anything else, an empty value too, is the default;
// *pbKnown (when given) is false only for a value that names no style.
PageStyle ParsePageStyle(std::string_view strValue, bool* pbKnown = nullptr);
// "modern" or "classic", as the setting spells it.
const char* PageStyleName(PageStyle style);
// The page of that style, to be written to strPath.
std::unique_ptr<CResultSink> MakeResultPage(PageStyle style, std::string strPath);
