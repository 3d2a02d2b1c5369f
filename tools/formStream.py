"""Writer of binary form streams: the "TPF0" format in which the crash settings and the
assistant forms are compiled into the programs as resources.

A stream is the signature "TPF0", the class name and the object name as length-prefixed
texts, then property entries (length-prefixed name, value-type byte, value) and a 0 byte that
ends the property list. Child objects follow in the same way, each closed by its own 0 byte.
"""
import struct

# Value-type bytes of the format.
VA_INT8, VA_INT16, VA_INT32 = 2, 3, 4
VA_STRING, VA_UTF8_STRING = 6, 7
VA_FALSE, VA_TRUE = 8, 9
VA_LSTRING, VA_WSTRING, VA_LUTF8_STRING = 12, 18, 20


def short_text(text):
    data = text.encode('latin-1') if isinstance(text, str) else text
    if len(data) > 255:
        raise ValueError('name too long: %r' % text)
    return bytes([len(data)]) + data


class FormStream:
    def __init__(self, class_name, object_name, signature=True):
        self.out = bytearray(b'TPF0' if signature else b'')
        self.out += short_text(class_name) + short_text(object_name)
        self.children = []

    def child(self, class_name, object_name):
        """A child object, written after this object's properties; answers its writer."""
        c = FormStream(class_name, object_name, signature=False)
        self.children.append(c)
        return c

    def boolean(self, name, value):
        self.out += short_text(name) + bytes([VA_TRUE if value else VA_FALSE])

    def integer(self, name, value):
        self.out += short_text(name)
        if -128 <= value <= 127:
            self.out += bytes([VA_INT8]) + struct.pack('<b', value)
        elif -32768 <= value <= 32767:
            self.out += bytes([VA_INT16]) + struct.pack('<h', value)
        else:
            self.out += bytes([VA_INT32]) + struct.pack('<i', value)

    def text(self, name, value):
        """Plain ASCII goes as 8-bit text, anything else as UTF-8."""
        self.out += short_text(name)
        try:
            data, short, long = value.encode('ascii'), VA_STRING, VA_LSTRING
        except UnicodeEncodeError:
            data, short, long = value.encode('utf-8'), VA_UTF8_STRING, VA_LUTF8_STRING
        if len(data) <= 255:
            self.out += bytes([short, len(data)]) + data
        else:
            self.out += bytes([long]) + struct.pack('<I', len(data)) + data

    def long_text(self, name, value):
        """Always the 32-bit length form: 8-bit text, or UTF-8 when it is not plain ASCII."""
        self.out += short_text(name)
        try:
            data, kind = value.encode('ascii'), VA_LSTRING
        except UnicodeEncodeError:
            data, kind = value.encode('utf-8'), VA_LUTF8_STRING
        self.out += bytes([kind]) + struct.pack('<I', len(data)) + data

    def ident(self, name, value):
        """An identifier (an enumeration value or a component name)."""
        data = value.encode('utf-8')
        if len(data) > 255:
            raise ValueError('identifier too long: %r' % value)
        self.out += short_text(name) + bytes([VA_UTF8_STRING, len(data)]) + data

    def raw(self, data):
        self.out += data

    def end(self):
        """Closes the property list, writes the child objects and closes the object; answers the
        stream."""
        out = bytes(self.out) + b'\0'
        for c in self.children:
            out += c.end()
        return out + b'\0'


def write_rc(rc_path, resource_name, bin_path):
    with open(rc_path, 'w', encoding='ascii') as f:
        f.write('%s RCDATA "%s"\n' % (resource_name, bin_path.replace('\\', '/')))
