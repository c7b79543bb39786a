// Makes bip39-nfkd-vectors.json: BIP-39 seeds and NIP-06 keys for mnemonics
// and passphrases that are not ASCII, as @scure/bip39 (which normalizes both
// to NFKD, as BIP-39 says) and nostr-tools' nip06 give them.
//
//   npm install nostr-tools@2.26.1 @scure/bip39@2.0.1
//   node make-nfkd-vectors.mjs > bip39-nfkd-vectors.json
//
// "mnemonic" and "passphrase" are written as a person would type them
// (mostly NFC); "nfkd_differs" says whether NFKD changes the bytes, and
// "english_valid" whether the mnemonic is English list words with a right
// checksum (scure's validateMnemonic).
import { mnemonicToSeedSync, entropyToMnemonic, validateMnemonic } from '@scure/bip39';
import { wordlist as englishList } from '@scure/bip39/wordlists/english.js';
import { wordlist as japanese } from '@scure/bip39/wordlists/japanese.js';
import { accountFromSeedWords } from 'nostr-tools/nip06';

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const english = 'leader monkey parrot ring guide accident before fence cannon height naive bean';
// The BIP-39 Japanese test passphrase, and a Japanese mnemonic of 16 bytes of
// 0x7f as @scure/bip39 writes it: words joined by U+3000, in NFKD; typed in NFC.
const japanesePassphrase = '㍍ガバヴァぱばぐゞちぢ十人十色';
const japaneseMnemonic = entropyToMnemonic(new Uint8Array(16).fill(0x7f), japanese).normalize('NFC');

const cases = [
  ['passphrase café, NFC', english, 'caf\u00e9'],
  ['passphrase café, NFD', english, 'cafe\u0301'],
  ['passphrase OHM SIGN', english, '\u2126'],
  ['passphrase one half', english, '\u00bd'],
  ['passphrase fi ligature', english, '\ufb01'],
  ['passphrase fullwidth Pass', english, '\uff30\uff41\uff53\uff53'],
  ['passphrase Japanese', english, japanesePassphrase],
  ['Japanese mnemonic typed in NFC', japaneseMnemonic, japanesePassphrase],
  // English list words, but "zoo" is not the checksum word of the other eleven.
  ['wrong checksum word', english.replace(/bean$/, 'zoo'), ''],
];

const vectors = cases.map(([name, mnemonic, passphrase]) => {
  const seed = mnemonicToSeedSync(mnemonic, passphrase);
  const account = accountFromSeedWords(mnemonic, passphrase, 0);
  return {
    name, mnemonic, passphrase,
    nfkd_differs: mnemonic.normalize('NFKD') !== mnemonic || passphrase.normalize('NFKD') !== passphrase,
    english_valid: validateMnemonic(mnemonic, englishList),
    seed: hex(seed),
    private_key: hex(account.privateKey),
    public_key: account.publicKey,
  };
});
const out = {
  source: '@scure/bip39 2.0.1 mnemonicToSeedSync and nostr-tools 2.26.1 nip06.accountFromSeedWords (account 0)',
  notes: 'computed; the ASCII mnemonic is the first NIP-06 vector',
  vectors,
};
process.stdout.write(JSON.stringify(out, null, 1) + '\n');
