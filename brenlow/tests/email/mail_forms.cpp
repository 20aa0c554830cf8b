/*
 * Supplies complete raw mails, each paired with what the parser is expected to make of it.
 * Constants and small builders give the text; one table sets mails by people beside their full
 * records, and another sets automatic mails beside the reason they are marked. The tests walk both
 * tables and compare exact strings, so a change to a raw mail needs the matching change in its
 * row. Lines end in a bare line feed here, unlike the CRLF mails in the intake tests. Both tables
 * are built on their first use and then shared by later callers.
 */
#include "email/mail_forms.hpp"

namespace brenlow::testkit {
namespace {

// Tests the choice between two alternatives. The HTML part lacks the sentence that asks for an
// answer, so a body taken from it would not match the record. The boundary stands on a folded
// header line, and a delimiter line carries two dashes more than the parameter; the notice before
// the first delimiter belongs to no part and must not reach the body. In the plain part the "=" at
// the end of a line is a soft break, so "=C3=BCckmeldung =" and "vor Freitag." become one line. In
// the sender's name the underscore stands for a blank: "Jürgen Müller".
const std::string k_alt =
        "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.test>\n"
        "To: Shop <bot@example.test>\n"
        "Subject: Lieferung\n"
        "Message-ID: <tb1@example.test>\n"
        "Date: Mon, 3 Jun 2024 10:00:00 +0200\n"
        "MIME-Version: 1.0\n"
        "User-Agent: Mozilla Thunderbird\n"
        "Content-Type: multipart/alternative;\n"
        " boundary=\"------------a1B2c3D4e5F6g7H8\"\n"
        "\n"
        "This is a multi-part message in MIME format.\n"
        "--------------a1B2c3D4e5F6g7H8\n"
        "Content-Type: text/plain; charset=UTF-8; format=flowed\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "Wie k=C3=B6nnen wir die Lieferung =C3=A4ndern? Bitte um R=C3=BCckmeldung =\n"
        "vor Freitag.\n"
        "\n"
        "Gr=C3=BC=C3=9Fe\n"
        "J=C3=BCrgen\n"
        "\n"
        "--------------a1B2c3D4e5F6g7H8\n"
        "Content-Type: text/html; charset=UTF-8\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "<html><body><p>Wie k=C3=B6nnen wir die Lieferung =C3=A4ndern?</p></body></h=\n"
        "tml>\n"
        "\n"
        "--------------a1B2c3D4e5F6g7H8--\n";

// There is no plain alternative here, so the body has to be made from the markup. The record in
// person_mails() shows the expected shape: list items become lines that start with "- ", a link is
// followed by its target in parentheses, and entities come out as characters. The comma in the
// sender's name lies inside quotes, so it must not split the header into two addresses. The base64
// runs over several lines, whose breaks are not part of the data.
const std::string k_html =
        "From: \"Ivanov, Pavel\" <pavel@example.test>\n"
        "To: bot@example.test\n"
        "Subject: Chairs\n"
        "Message-ID: <html1@example.test>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/html; charset=\"utf-8\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "PGh0bWw+PGhlYWQ+PHN0eWxlPnAgeyBjb2xvcjogcmVkOyB9PC9zdHlsZT48dGl0bGU+eDwvdGl0\n"
        "bGU+PC9oZWFkPgo8Ym9keT48ZGl2IGRpcj0ibHRyIj48cD5IZWxsbywmbmJzcDtJJiMzOTtkIGxp\n"
        "a2UgdG8gb3JkZXIgPGI+dHdvPC9iPiBjaGFpcnMuPC9wPgo8dWw+PGxpPm9hazwvbGk+PGxpPndh\n"
        "bG51dDwvbGk+PC91bD4KPHA+U2VlIDxhIGhyZWY9Imh0dHBzOi8vc2hvcC5leGFtcGxlLnRlc3Qv\n"
        "Y2hhaXIiPnRoaXMgb25lPC9hPi48YnI+VGhhbmtzICZhbXA7IHJlZ2FyZHM8L3A+PC9kaXY+PC9i\n"
        "b2R5PjwvaHRtbD4=\n";

// One multipart lies in another: "_22" holds the two alternatives, "_11" holds that group and the
// attachment, and the end of the inner one must not end the outer. The file name comes twice,
// percent-encoded in filename* and as an encoded word in name, and the record expects "Счёт
// 2024.pdf". Its size, 10256, counts decoded bytes: 179 full base64 lines of 76 characters give 57
// bytes each, and the last line of 72 characters with one "=" gives 53, so 179 * 57 + 53 = 10256.
// A change to the data changes that number.
const std::string k_pdf =
        "From: Anna Petrova <anna@example.test>\n"
        "To: bot@example.test\n"
        "Subject: =?utf-8?B?0KHRh9GR0YI=?=\n"
        "Message-ID: <pdf1@example.test>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"Apple-Mail=_11\"\n"
        "\n"
        "--Apple-Mail=_11\n"
        "Content-Type: multipart/alternative; boundary=\"Apple-Mail=_22\"\n"
        "\n"
        "--Apple-Mail=_22\n"
        "Content-Transfer-Encoding: 8bit\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "\n"
        "Счёт во вложении, подтвердите оплату.\n"
        "\n"
        "--Apple-Mail=_22\n"
        "Content-Transfer-Encoding: 8bit\n"
        "Content-Type: text/html; charset=utf-8\n"
        "\n"
        "<html><body><div>Счёт во вложении, подтвердите оплату.</div></body></html>\n"
        "--Apple-Mail=_22--\n"
        "\n"
        "--Apple-Mail=_11\n"
        "Content-Disposition: attachment; filename*=utf-8''%D0%A1%D1%87%D1%91%D1%82%202024.pdf\n"
        "Content-Type: application/pdf; name=\"=?utf-8?B?0KHRh9GR0YIgMjAyNC5wZGY=?=\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "JVBERi0xLjQKAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
        "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdo\n"
        "aWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch\n"
        "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna\n"
        "29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERIT\n"
        "FBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktM\n"
        "TU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SF\n"
        "hoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+\n"
        "v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3\n"
        "+Pn6+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8w\n"
        "MTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hp\n"
        "amtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGi\n"
        "o6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb\n"
        "3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMU\n"
        "FRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xN\n"
        "Tk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWG\n"
        "h4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/\n"
        "wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4\n"
        "+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAx\n"
        "MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlq\n"
        "a2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKj\n"
        "pKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc\n"
        "3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQV\n"
        "FhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1O\n"
        "T1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaH\n"
        "iImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/A\n"
        "wcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5\n"
        "+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy\n"
        "MzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWpr\n"
        "bG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOk\n"
        "paanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd\n"
        "3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUW\n"
        "FxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5P\n"
        "UFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeI\n"
        "iYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DB\n"
        "wsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6\n"
        "+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIz\n"
        "NDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamts\n"
        "bW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6Sl\n"
        "pqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e\n"
        "3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYX\n"
        "GBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q\n"
        "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJ\n"
        "iouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHC\n"
        "w8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7\n"
        "/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0\n"
        "NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xt\n"
        "bm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWm\n"
        "p6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f\n"
        "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY\n"
        "GRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BR\n"
        "UlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImK\n"
        "i4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLD\n"
        "xMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8\n"
        "/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\n"
        "Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1u\n"
        "b3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaan\n"
        "qKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g\n"
        "4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZ\n"
        "GhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFS\n"
        "U1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqL\n"
        "jI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPE\n"
        "xcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9\n"
        "/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2\n"
        "Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5v\n"
        "cHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6Slpqeo\n"
        "qaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh\n"
        "4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBka\n"
        "GxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJT\n"
        "VFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouM\n"
        "jY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TF\n"
        "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+\n"
        "/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3\n"
        "ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9w\n"
        "cXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ip\n"
        "qqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi\n"
        "4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRob\n"
        "HB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNU\n"
        "VVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yN\n"
        "jo+QkZKTlJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXG\n"
        "x8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/\n"
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\n"
        "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\n"
        "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq\n"
        "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj\n"
        "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhsc\n"
        "HR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RV\n"
        "VldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2O\n"
        "j5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbH\n"
        "yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8A\n"
        "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5\n"
        "Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFy\n"
        "c3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6Slpqeoqaqr\n"
        "rK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk\n"
        "5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd\n"
        "Hh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVW\n"
        "V1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P\n"
        "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfI\n"
        "ycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wAB\n"
        "AgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6\n"
        "Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJz\n"
        "dHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqus\n"
        "ra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl\n"
        "5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0e\n"
        "HyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX\n"
        "WFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+Q\n"
        "kZKTlJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJ\n"
        "ysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAEC\n"
        "AwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7\n"
        "PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0\n"
        "dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6yt\n"
        "rq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm\n"
        "5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4f\n"
        "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldY\n"
        "WVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CR\n"
        "kpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnK\n"
        "y8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQID\n"
        "BAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8\n"
        "PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1\n"
        "dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2u\n"
        "r7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn\n"
        "6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n"
        "ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZ\n"
        "WltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGS\n"
        "k5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrL\n"
        "zM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgME\n"
        "BQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9\n"
        "Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2\n"
        "d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6v\n"
        "sLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo\n"
        "6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh\n"
        "IiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFla\n"
        "W1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKT\n"
        "lJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvM\n"
        "zc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQF\n"
        "BgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+\n"
        "P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3\n"
        "eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+w\n"
        "sbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp\n"
        "6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEi\n"
        "IyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpb\n"
        "XF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOU\n"
        "lZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zN\n"
        "zs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUG\n"
        "BwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/\n"
        "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4\n"
        "eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7Cx\n"
        "srO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq\n"
        "6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj\n"
        "JCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltc\n"
        "XV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SV\n"
        "lpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3O\n"
        "z9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYH\n"
        "CAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9A\n"
        "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5\n"
        "ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGy\n"
        "s7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err\n"
        "7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMk\n"
        "JSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xd\n"
        "Xl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWW\n"
        "l5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P\n"
        "0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcI\n"
        "CQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB\n"
        "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6\n"
        "e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKz\n"
        "tLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs\n"
        "7e7v8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQl\n"
        "JicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e\n"
        "X2BhYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaX\n"
        "mJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q\n"
        "0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8AAQIDBAUGBwgJ\n"
        "CgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/QEFC\n"
        "Q0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7\n"
        "fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGio6SlpqeoqaqrrK2ur7CxsrO0\n"
        "tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt\n"
        "7u/w8fLz9PX29/j5+vv8/f7/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUm\n"
        "JygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\n"
        "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeY\n"
        "mZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR\n"
        "0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/wolJUVPRgo=\n"
        "--Apple-Mail=_11--\n";

// The image is marked inline and not as an attachment, yet the record lists it among the
// attachments because it has a file name and is not the text of the mail. Its size is again that
// of the decoded bytes: five full base64 lines of 57 bytes and a last one of 23 make 308. The text
// part is base64 too, and the expected body joins its two lines with a bare line feed and has no
// break at the end. The sender has no display name, so from_name is empty.
const std::string k_b64 =
        "From: boris@example.test\n"
        "To: bot@example.test\n"
        "Subject: Photo\n"
        "Message-ID: <b64a@example.test>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n"
        "\n"
        "--b1\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "0J/QvtGB0LzQvtGC0YDQuNGC0LUg0YTQvtGC0L4sINC/0L7QttCw0LvRg9C50YHRgtCwLg0K0K3R\n"
        "gtC+INCx0YDQsNC6Pw0K\n"
        "--b1\n"
        "Content-Type: image/png\n"
        "Content-Disposition: inline; filename=\"IMG_0042.png\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
        "--b1--\n";

// The sender's name is cut into twelve encoded words, one for each character of "Пётр Сидоров"
// with its blank, and each stands on a header line of its own. Every fold between two words has to
// vanish, or the name would come out with a blank after each letter. The subject is cut into four
// words in the same way, with the order number inside the encoded text. The body needs two steps
// in a fixed order: base64 gives bytes, and just then can windows-1251 turn them into text.
const std::string k_w1251 =
        "From:  =?windows-1251?b?zw==?=\n"
        " =?windows-1251?b?uA==?=\n"
        " =?windows-1251?b?8g==?=\n"
        " =?windows-1251?b?8A==?=\n"
        " =?windows-1251?b?IA==?=\n"
        " =?windows-1251?b?0Q==?=\n"
        " =?windows-1251?b?6A==?=\n"
        " =?windows-1251?b?5A==?=\n"
        " =?windows-1251?b?7g==?=\n"
        " =?windows-1251?b?8A==?=\n"
        " =?windows-1251?b?7g==?=\n"
        " =?windows-1251?b?4g==?= <petr@example.test>\n"
        "To: bot@example.test\n"
        "Subject: =?windows-1251?b?wu7v8O7xIO/uIOTu8fLg?=\n"
        " =?windows-1251?b?4urlIOfg6uDn4CDt7uzl?=\n"
        " =?windows-1251?b?8CAxMjM0NSDiIMXq4PLl?=\n"
        " =?windows-1251?b?8Ojt4fPw4w==?=\n"
        "Message-ID: <w1251@example.test>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=windows-1251\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "x+Tw4OLx8uLz6fLlISDK7uPk4CDh8+Tl8iDk7vHy4OLq4D8NCg==\n";

// The soft line break falls inside a word: "=D5=D4=" ends one line and "=D8" begins the next, so
// the "=" and the break have to go without leaving a blank, as in "вернуть" in the record. Blanks,
// commas and the question mark stand unencoded between the escaped bytes. Quoted-printable is
// undone first and KOI8-R is converted afterwards, since the escapes name bytes of that charset
// and not characters. The charset parameter is in quotes here, which are not part of its name.
const std::string k_koi8 =
        "From: olga@example.test\n"
        "To: bot@example.test\n"
        "Subject: =?koi8-r?b?98/a19LB1CDUz9fB0sE=?=\n"
        "Message-ID: <koi1@example.test>\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=\"koi8-r\"\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "=E4=CF=C2=D2=D9=CA =C4=C5=CE=D8, =CD=CF=D6=CE=CF =CC=C9 =D7=C5=D2=CE=D5=D4=\n"
        "=D8 =D4=CF=D7=C1=D2?\n"
        "\n";

// The subject is spread over 17 encoded words on folded lines, some with a single letter. The
// folds leave no blanks, so the blanks of "Павел Иванов: где заказ?" have to come from inside the
// words. The sender is written in the old form, address first and name in parentheses, and the
// record expects both parts: the address as from and "Pavel Ivanov" as from_name. The mail names
// no MIME version and no transfer encoding, so its UTF-8 body is read as it stands.
const std::string k_folded =
        "From: c11@example.test (Pavel Ivanov)\n"
        "To: bot@example.test\n"
        "Subject: =?utf-8?b?0J/QsNCy?=\n"
        " =?utf-8?b?0LU=?=\n"
        " =?utf-8?b?0Lsg?=\n"
        " =?utf-8?b?0Jg=?=\n"
        " =?utf-8?b?0LI=?=\n"
        " =?utf-8?b?0LA=?=\n"
        " =?utf-8?b?0L0=?=\n"
        " =?utf-8?b?0L4=?=\n"
        " =?utf-8?b?0LI6?=\n"
        " =?utf-8?b?INCz?=\n"
        " =?utf-8?b?0LQ=?=\n"
        " =?utf-8?b?0LUg?=\n"
        " =?utf-8?b?0Lc=?=\n"
        " =?utf-8?b?0LA=?=\n"
        " =?utf-8?b?0Lo=?=\n"
        " =?utf-8?b?0LA=?=\n"
        " =?utf-8?b?0Lc/?=\n"
        "Message-ID: <fold1@example.test>\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "\n"
        "Где мой заказ?\n";

// The answer ends before the line "On Mon, ... wrote:"; that line and everything after it go to
// quoted, with the ">" marks kept and the blank line below it included. The blank line between
// answer and quotation belongs to neither. A quotation inside the quotation stays where it is,
// with its two marks. The thread in the record has three ids: the two of References in their
// order, then the mail's own. The id in In-Reply-To is already the second of them and must not
// appear again.
const std::string kQuoteEnglish =
    "From: Anna Petrova <anna@example.test>\n"
    "To: Shop <bot@example.test>\n"
    "Subject: Re: Your order 1042\n"
    "Message-ID: <CAB+gm1@mail.example.test>\n"
    "In-Reply-To: <shop-2@example.test>\n"
    "References: <order-1042@example.test> <shop-2@example.test>\n"
    "Content-Type: text/plain; charset=\"UTF-8\"\n"
    "\n"
    "Thanks! Can it come on Saturday instead?\n"
    "\n"
    "On Mon, 3 Jun 2024 at 10:00, Shop <bot@example.test> wrote:\n"
    "\n"
    "> Your order 1042 has been sent.\n"
    "> It arrives on Friday.\n"
    ">\n"
    "> > Where is my order?\n";

const std::string kQuoteGerman =
    "From: juergen@example.test\n"
    "Subject: AW: Lieferung\n"
    "Message-ID: <de-2@example.test>\n"
    "In-Reply-To: <shop-7@example.test>\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Samstag passt auch.\n"
    "\n"
    "Am 03.06.2024 um 10:00 schrieb Shop:\n"
    "> Die Lieferung kommt am Freitag.\n";

// The subject says "Re:" but no header names an earlier mail, so the thread consists of the mail's
// own id; nothing is derived from the subject. The subject is raw UTF-8 without encoded words and
// has to come through unchanged. The line that opens the quotation starts with the date and ends
// in "пишет:", so here the verb comes last, unlike in the German form.
const std::string kQuoteRussian =
    "From: olga@example.test\n"
    "Subject: Re: Возврат\n"
    "Message-ID: <ru-2@example.test>\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Спасибо, а курьер заберёт сам?\n"
    "\n"
    "03.06.2024 10:00, Shop пишет:\n"
    "> Вернуть товар можно в течение 14 дней.\n";

// The line above the quotation has no verb at all: it is a date, a name and an address in angle
// brackets, closed by a colon. A rule that looks for a word such as "wrote" would miss it and
// leave the line at the end of the body. The blank line after it belongs to the quotation, so the
// record keeps it in quoted.
const std::string kQuoteRussianGmail =
    "From: petr@example.test\n"
    "Subject: Re: Заказ\n"
    "Message-ID: <ru-3@example.test>\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Хорошо, жду.\n"
    "\n"
    "пн, 3 июн. 2024 г. в 10:00, Shop <bot@example.test>:\n"
    "\n"
    "> Заказ собран.\n";

// The quoted mail carries no ">" marks, so the dashed line is the one sign of where the answer
// ends, and from there on everything goes to quoted. The From, Sent and Subject lines below it
// look like headers, but they come after the blank line that closed the real ones. They must
// therefore not change the record, which still names Boris as the sender and "RE: Invoice" as the
// subject. The dashed line itself is part of quoted.
const std::string kQuoteOutlook =
    "From: Boris <boris@example.test>\n"
    "Subject: RE: Invoice\n"
    "Message-ID: <ol-1@example.test>\n"
    "Content-Type: text/plain; charset=us-ascii\n"
    "\n"
    "Please send it again as PDF.\n"
    "\n"
    "-----Original Message-----\n"
    "From: Shop <bot@example.test>\n"
    "Sent: Monday, June 3, 2024 10:00 AM\n"
    "Subject: Invoice\n"
    "\n"
    "Here is your invoice.\n";

// Builds a mail whose one-line question stands above a very long quotation, to check that the
// question survives and that the quotation is kept whole. What it quotes must equal the result of
// long_quote_quoted() character for character, so the line count and the wording in both functions
// have to change together.
std::string long_quote() {
    // Ends with the line that opens the quotation and its break, so that the loop can add whole
    // lines, each closed by a break of its own.
    std::string text =
        "From: anna@example.test\nSubject: Re: Catalogue\nMessage-ID: <long-1@example.test>\n"
        "Content-Type: text/plain; charset=utf-8\n\nDo you have the blue one in size 42?\n\n"
        "On Mon, 3 Jun 2024 at 10:00, Shop <bot@example.test> wrote:\n";
    // A line has 49 characters besides its number, line break included. The numbers 0 to 599 add
    // 10 + 2 * 90 + 3 * 500 = 1690 digits, so the quotation comes to 600 * 49 + 1690 = 31090
    // characters. That is what keeps it above the 30,000 named in the table; with 500 lines it
    // would fall below.
    for (int i = 0; i < 600; ++i) text += "> Our catalogue line " + std::to_string(i) + " with some words to fill it\n";
    return text;
}

// Gives the quoted field expected for long_quote(): the same opening line and the same 600 lines,
// but without a break at the very end, since the records hold their texts without trailing line
// breaks.
std::string long_quote_quoted() {
    // No break here, unlike in long_quote(): the loop puts one in front of each line it adds.
    std::string text = "On Mon, 3 Jun 2024 at 10:00, Shop <bot@example.test> wrote:";
    for (int i = 0; i < 600; ++i) text += "\n> Our catalogue line " + std::to_string(i) + " with some words to fill it";
    return text;
}

}  // namespace

// Builds a plain UTF-8 mail from its parts. The arguments go in unchanged, so the sender may be a
// bare address or a name with an address in angle brackets, and the message id has to bring its
// own brackets. extra_headers is either empty or a run of whole header lines, each closed by "\n":
// without the last break the Content-Type line would be glued to the header before it. The body
// must not rely on encoding, as none is applied or declared.
std::string plain_mail(const std::string& from, const std::string& subject, const std::string& message_id,
                       const std::string& body, const std::string& extra_headers) {
    // With the extra headers "Precedence: bulk\n" the mail has five known headers and that one, in
    // the order From, To, Subject, Message-ID, Precedence, Content-Type. The double break closes
    // the header block, and one more break ends the body.
    return "From: " + from + "\nTo: bot@example.test\nSubject: " + subject + "\nMessage-ID: " + message_id + "\n" +
           extra_headers + "Content-Type: text/plain; charset=utf-8\n\n" + body + "\n";
}

// Gives the mails written by people with the record expected for each. A row holds, by position:
// name, raw mail, Message-ID, address, display name, subject, body, quotation, attachments as
// name, type and decoded size, and the ids of the thread. The list of ids ends with the mail's own
// in every row, and where no header names an earlier mail it is the sole entry. The test also
// requires that none of these mails is marked as automatic, so a header such as "Precedence: bulk"
// has no place here.
const std::vector<MailForm>& person_mails() {
    // Built on the first call and not at program start, because it copies the string constants
    // above, which are themselves set up while the program starts. A call from the static setup of
    // another source file could come before that and copy strings that do not exist yet; calls
    // from test bodies come after it. The language makes this first construction happen once even
    // when threads race for it.
    static const std::vector<MailForm> forms = {
        {"multipart/alternative, quoted-printable", k_alt, "<tb1@example.test>", "juergen@example.test",
         "Jürgen Müller", "Lieferung",
         "Wie können wir die Lieferung ändern? Bitte um Rückmeldung vor Freitag.\n\nGrüße\nJürgen", "", {},
         {"<tb1@example.test>"}},
        {"HTML only, base64", k_html, "<html1@example.test>", "pavel@example.test", "Ivanov, Pavel", "Chairs",
         "Hello, I'd like to order two chairs.\n\n- oak\n- walnut\n\n"
         "See this one (https://shop.example.test/chair).\nThanks & regards",
         "", {}, {"<html1@example.test>"}},
        {"PDF attachment", k_pdf, "<pdf1@example.test>", "anna@example.test", "Anna Petrova", "Счёт",
         "Счёт во вложении, подтвердите оплату.", "", {{"Счёт 2024.pdf", "application/pdf", 10256}},
         {"<pdf1@example.test>"}},
        {"base64 text part and an image", k_b64, "<b64a@example.test>", "boris@example.test", "", "Photo",
         "Посмотрите фото, пожалуйста.\nЭто брак?", "", {{"IMG_0042.png", "image/png", 308}}, {"<b64a@example.test>"}},
        {"windows-1251, folded subject and name", k_w1251, "<w1251@example.test>", "petr@example.test",
         "Пётр Сидоров", "Вопрос по доставке заказа номер 12345 в Екатеринбург",
         "Здравствуйте! Когда будет доставка?", "", {}, {"<w1251@example.test>"}},
        {"KOI8-R, quoted-printable", k_koi8, "<koi1@example.test>", "olga@example.test", "", "Возврат товара",
         "Добрый день, можно ли вернуть товар?", "", {}, {"<koi1@example.test>"}},
        {"adjacent UTF-8 words, old-style From", k_folded, "<fold1@example.test>", "c11@example.test",
         "Pavel Ivanov", "Павел Иванов: где заказ?", "Где мой заказ?", "", {}, {"<fold1@example.test>"}},
        {"reply quoting English", kQuoteEnglish, "<CAB+gm1@mail.example.test>", "anna@example.test", "Anna Petrova",
         "Re: Your order 1042", "Thanks! Can it come on Saturday instead?",
         "On Mon, 3 Jun 2024 at 10:00, Shop <bot@example.test> wrote:\n\n> Your order 1042 has been sent.\n"
         "> It arrives on Friday.\n>\n> > Where is my order?",
         {}, {"<order-1042@example.test>", "<shop-2@example.test>", "<CAB+gm1@mail.example.test>"}},
        {"reply quoting German", kQuoteGerman, "<de-2@example.test>", "juergen@example.test", "", "AW: Lieferung",
         "Samstag passt auch.", "Am 03.06.2024 um 10:00 schrieb Shop:\n> Die Lieferung kommt am Freitag.", {},
         {"<shop-7@example.test>", "<de-2@example.test>"}},
        {"reply quoting Russian", kQuoteRussian, "<ru-2@example.test>", "olga@example.test", "", "Re: Возврат",
         "Спасибо, а курьер заберёт сам?", "03.06.2024 10:00, Shop пишет:\n> Вернуть товар можно в течение 14 дней.",
         {}, {"<ru-2@example.test>"}},
        {"reply quoting Russian Gmail", kQuoteRussianGmail, "<ru-3@example.test>", "petr@example.test", "", "Re: Заказ",
         "Хорошо, жду.", "пн, 3 июн. 2024 г. в 10:00, Shop <bot@example.test>:\n\n> Заказ собран.", {},
         {"<ru-3@example.test>"}},
        {"Outlook original message", kQuoteOutlook, "<ol-1@example.test>", "boris@example.test", "Boris",
         "RE: Invoice", "Please send it again as PDF.",
         "-----Original Message-----\nFrom: Shop <bot@example.test>\nSent: Monday, June 3, 2024 10:00 AM\n"
         "Subject: Invoice\n\nHere is your invoice.",
         {}, {"<ol-1@example.test>"}},
        {"a question above 30,000 characters of quotes", long_quote(), "<long-1@example.test>", "anna@example.test",
         "", "Re: Catalogue", "Do you have the blue one in size 42?", long_quote_quoted(), {},
         {"<long-1@example.test>"}},
    };
    // The vector lives until the program ends, so callers may keep the reference and loop over it
    // without a copy.
    return forms;
}

const std::vector<AutomaticMail>& automatic_mails() {
    // Some rows carry several signs and so fix which one is reported. The mailing list has both
    // Precedence and List-Id and expects "precedence: list"; the row with List-Id alone shows that
    // this header is enough by itself. The first bounce has an empty return path, a MAILER-DAEMON
    // sender and a report as its content, and the empty path wins. The read receipt has the report
    // type as its one sign, so it is named after that. Reordering the checks in the parser can
    // therefore break these rows.
    static const std::vector<AutomaticMail> mails = {
        {"vacation responder",
         plain_mail("anna@example.test", "Auto: Re: Your order", "<vac-1@example.test>", "I am away until Monday.",
                    "Auto-Submitted: auto-replied\nX-Auto-Response-Suppress: All\n"),
         "auto-submitted: auto-replied"},
        {"auto-generated notice",
         plain_mail("anna@example.test", "Delivered", "<gen-1@example.test>", "Your parcel was delivered.",
                    "Auto-Submitted: auto-generated; owner-email=\"ops@example.test\"\n"),
         "auto-submitted: auto-generated"},
        {"X-Autoreply", plain_mail("boris@example.test", "Out of office", "<xa-1@example.test>", "Away.", "X-Autoreply: yes\n"),
         "x-autoreply"},
        {"Precedence: bulk", plain_mail("news@example.test", "Sale", "<bulk-1@example.test>", "50% off", "Precedence: bulk\n"),
         "precedence: bulk"},
        {"Precedence: auto_reply",
         plain_mail("boris@example.test", "Re: x", "<ar-1@example.test>", "Away.", "Precedence: auto_reply\n"),
         "precedence: auto_reply"},
        {"Precedence: junk", plain_mail("x@example.test", "Hi", "<junk-1@example.test>", "Hi", "Precedence: junk\n"),
         "precedence: junk"},
        {"mailing list",
         plain_mail("list@example.test", "[shop-users] Hello", "<list-1@example.test>", "Hello all",
                    "Precedence: list\nList-Id: Shop users <shop-users.example.test>\n"),
         "precedence: list"},
        {"List-Id",
         plain_mail("list@example.test", "[team] Minutes", "<list-2@example.test>", "Minutes",
                    "List-Id: <team.example.test>\n"),
         "list-id"},
        {"List-Unsubscribe",
         plain_mail("news@example.test", "News", "<list-3@example.test>", "News",
                    "List-Unsubscribe: <mailto:unsubscribe@example.test>\n"),
         "list-unsubscribe"},
        {"DSN bounce",
         "Return-Path: <>\n"
         "From: MAILER-DAEMON@example.test (Mail Delivery System)\n"
         "To: bot@example.test\n"
         "Subject: Undelivered Mail Returned to Sender\n"
         "Message-ID: <dsn-1@mx.example.test>\n"
         "MIME-Version: 1.0\n"
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"R1\"\n"
         "\n"
         "--R1\n"
         "Content-Description: Notification\n"
         "Content-Type: text/plain; charset=us-ascii\n"
         "\n"
         "This is the mail system at host mx.example.test.\n"
         "I'm sorry to have to inform you that your message could not be delivered.\n"
         "\n"
         "--R1\n"
         "Content-Description: Delivery report\n"
         "Content-Type: message/delivery-status\n"
         "\n"
         "Reporting-MTA: dns; mx.example.test\n"
         "\n"
         "Final-Recipient: rfc822; gone@example.test\n"
         "Action: failed\n"
         "Status: 5.1.1\n"
         "\n"
         "--R1--\n",
         "bounce: empty return path"},
        {"bounce from MAILER-DAEMON",
         plain_mail("Mail Delivery Subsystem <mailer-daemon@example.test>", "Delivery Status Notification",
                    "<dsn-2@mx.example.test>", "Delivery failed."),
         "bounce: mailer-daemon"},
        {"read receipt",
         "From: anna@example.test\nTo: bot@example.test\nSubject: Read: Your order\nMessage-ID: <mdn-1@example.test>\n"
         "MIME-Version: 1.0\nContent-Type: multipart/report; report-type=disposition-notification; boundary=\"M\"\n\n"
         "--M\nContent-Type: text/plain\n\nThe message was displayed.\n--M\n"
         "Content-Type: message/disposition-notification\n\nDisposition: manual-action/MDN-sent-manually; displayed\n"
         "--M--\n",
         "report: multipart/report"},
    };
    return mails;
}

}  // namespace brenlow::testkit
