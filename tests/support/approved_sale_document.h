#pragma once
// The reply document of an approved Sale, byte for byte as the server writes it (CR LF line ends, tab
// indents, masked card data): the known answer that the server's reply builder must produce and that
// the point-of-sale simulator's reply parser must read.

#include <string>

namespace test_support {

inline const std::string kApprovedSaleDocument =
    "<?xml version=\"1.0\"?>\r\n"
    "<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
    "\t\t<VRMXReturnCode>000000</VRMXReturnCode>\r\n"
    "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
    "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
    "\t\t<UserTraceData>lane 1</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "\t<TranResponse>\r\n"
    "\t\t<MerchantID>SELLER1</MerchantID>\r\n"
    "\t\t<TerminalID>T01</TerminalID>\r\n"
    "\t\t<AcctNo>XXXXXXXXXXXX1234</AcctNo>\r\n"
    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
    "\t\t<CardType>GIFT</CardType>\r\n"
    "\t\t<TranCode>Sale</TranCode>\r\n"
    "\t\t<AuthCode>123456</AuthCode>\r\n"
    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
    "\t\t<RefNo>0042</RefNo>\r\n"
    "\t\t<InvoiceNo>INV42</InvoiceNo>\r\n"
    "\t\t<OperatorID>op9</OperatorID>\r\n"
    "\t\t<Memo>shop memo</Memo>\r\n"
    "\t\t<Amount>\r\n"
    "\t\t\t<Purchase>10.00</Purchase>\r\n"
    "\t\t\t<Authorize>10.00</Authorize>\r\n"
    "\t\t\t<Balance>15.00</Balance>\r\n"
    "\t\t</Amount>\r\n"
    "\t\t<AcqRefData>ACQ1</AcqRefData>\r\n"
    "\t</TranResponse>\r\n"
    "</RStream>\r\n";

}  // namespace test_support
