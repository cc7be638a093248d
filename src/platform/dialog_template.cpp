#include "platform/dialog_template.h"

#include <algorithm>

namespace {

const std::vector<DlgTemplate>* g_pTemplates = nullptr;

}  // namespace

void SetDlgTemplates(const std::vector<DlgTemplate>* pTemplates) {
    g_pTemplates = pTemplates;
}

const DlgTemplate* FindDlgTemplate(UINT nID) {
    if (g_pTemplates == nullptr) return nullptr;
    for (const DlgTemplate& tmpl : *g_pTemplates)
        if (tmpl.nID == nID) return &tmpl;
    return nullptr;
}

std::vector<const DlgTemplate*> AllDlgTemplates() {
    std::vector<const DlgTemplate*> all;
    if (g_pTemplates == nullptr) return all;
    for (const DlgTemplate& tmpl : *g_pTemplates)
        all.push_back(&tmpl);
    std::sort(all.begin(), all.end(),
              [](const DlgTemplate* pA, const DlgTemplate* pB) { return pA->nID < pB->nID; });
    return all;
}
