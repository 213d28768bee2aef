#pragma once
// The procedure of a parameter download's worker thread.

class CKrdsClient;

// Clears the client's success flag, runs the whole download and sets the flag when it succeeded.
int DownloadParametersThreadProc(CKrdsClient* client);
