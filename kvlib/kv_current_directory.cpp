/*
 * Remembers the folder that is current at construction, can switch to another one, and goes back
 * to the remembered folder when Restore is called.
 */
#include "kvlib/kv_current_directory.h"

#include "kvlib/kv_file_system.h"

kvCurrentDirectory::kvCurrentDirectory() : m_SavedFolder(kvFileSystem::GetCurrentFolder()) {}

kvCurrentDirectory::kvCurrentDirectory(const kvString& folder) : m_SavedFolder(kvFileSystem::GetCurrentFolder()) {
    if (!folder.empty()) m_Changed = kvFileSystem::SetCurrentFolder(folder);
}

bool kvCurrentDirectory::Change(const kvString& folder) {
    // An empty folder counts as success and leaves m_Changed as it was.
    if (folder.empty()) return true;
    m_Changed = kvFileSystem::SetCurrentFolder(folder);
    return m_Changed;
}

bool kvCurrentDirectory::Restore() {
    if (m_SavedFolder.empty()) return true;
    return kvFileSystem::SetCurrentFolder(m_SavedFolder);
}
