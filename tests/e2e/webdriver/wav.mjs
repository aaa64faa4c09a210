// The 44-byte header of a 16-bit PCM WAV holding `dataBytes` of samples.
export function wavHeader(dataBytes, { channels = 1, rate = 16000 } = {}) {
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + dataBytes, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * 2, 28);
  header.writeUInt16LE(channels * 2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(dataBytes, 40);
  return header;
}

// A silent 16 kHz mono WAV of the given number of samples, for a recording's audio file.
export function silentWav(samples) {
  const data = Buffer.alloc(samples * 2);
  return Buffer.concat([wavHeader(data.length), data]);
}
