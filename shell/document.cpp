#include "shell/document.h"

#include "resources/resources.h"

std::unique_ptr<CVRMBrackmooreIP_Card50Doc> CVRMBrackmooreIP_Card50Doc::CreateObject() {
    return std::unique_ptr<CVRMBrackmooreIP_Card50Doc>(new CVRMBrackmooreIP_Card50Doc);
}

bool CVRMBrackmooreIP_Card50Doc::OnNewDocument() {
    const QString name = resources::DocString(resources::EDocString::DocName);
    m_strTitle = name.isEmpty() ? QStringLiteral("Untitled") : name;
    return true;
}

void CVRMBrackmooreIP_Card50Doc::Serialize(QDataStream& /*archive*/) {}
