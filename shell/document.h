#pragma once
// The document of the single-document window. The server keeps no document data: nothing is ever
// saved or loaded, and a new document leaves the server untouched. It exists because the window is
// made as a document with its frame and view, and it names the window's document type.

#include <QString>

#include <memory>

class QDataStream;

class CVRMBrackmooreIP_Card50Doc {
public:
    // How the application makes its document.
    static std::unique_ptr<CVRMBrackmooreIP_Card50Doc> CreateObject();

    // A new, empty document; true when it could be made (always: there is nothing to clear).
    bool OnNewDocument();
    // Saves and loads nothing.
    void Serialize(QDataStream& archive);

    // The document's title: the document strings' document name, "Untitled" while that is empty.
    const QString& GetTitle() const { return m_strTitle; }

private:
    CVRMBrackmooreIP_Card50Doc() = default;

    QString m_strTitle;
};
