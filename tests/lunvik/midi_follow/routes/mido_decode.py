"""Decodes recorded MIDI messages with mido, independently of the studio.

Reads one message a line (hex byte pairs) and prints each as mido reads it,
without its time; a run of equal messages is printed once with " xN".
"""
import sys

import mido


def main(path):
    runs = []
    with open(path) as lines:
        for line in lines:
            data = bytes.fromhex(line.strip())
            messages = mido.parse_all(data)
            if len(messages) != 1:
                text = "unreadable " + line.strip()
            else:
                text = str(messages[0]).rsplit(" time=", 1)[0]
            if runs and runs[-1][0] == text:
                runs[-1][1] += 1
            else:
                runs.append([text, 1])
    for text, count in runs:
        print(text if count == 1 else "%s x%d" % (text, count))


if __name__ == "__main__":
    main(sys.argv[1])
