/*
 * Runs a client's download and returns 0 either way; m_Success carries the outcome.
 */
#include "deployment/download_thread.h"

#include "deployment/krds_client.h"

int DownloadParametersThreadProc(CKrdsClient* client) {
    client->m_Success.Clear();
    if (client->DownloadParameters()) client->m_Success.Set();
    return 0;
}
