// The XML pull reader over any bytes: every part and its fields.
#include "fuzzsupport.h"
#include "platform/core/xmlparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TXmlParser parser;
    parser.LoadFromBuffer(fuzzsupport::bytes(data, size));
    parser.BeginScan();
    qsizetype parts = 0;
    while (parser.NextPart()) {
        fuzzsupport::check(++parts <= qsizetype(size) + 1, "more parts than bytes");
        parser.PartType();
        parser.PartName();
        parser.PartContent();
        for (const auto &attribute : parser.Attributes())
            parser.AttrValue(attribute.first);
    }
    return 0;
}
