// Pairing on the tablet page: the keypad, a wrong code, the right code, then the deck.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { attendreQue, bancDEssai, ouvrirTablette } from './aides.mjs';

const banc = bancDEssai();

function chiffresAffiches(tablette) {
  return tablette.page.$$eval('#chiffres span', (cases) => cases.map((c) => c.textContent));
}

function autreCode(code) {
  return String((Number(code) + 1) % 1000000).padStart(6, '0');
}

test('without a token the pairing screen shows the keypad in rows of three', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur);
  try {
    const { page } = tablette;
    await page.locator('#appairage').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#appairage h1').textContent(), 'Pair this tablet');
    assert.equal(await page.locator('#consigne').textContent(),
      'Type the code shown in the Quillmarsh settings on your computer.');
    assert.deepEqual(await chiffresAffiches(tablette), ['', '', '', '', '', '']);
    const boutons = await page.$$eval('#clavier button', (liste) => liste.map((b) => {
      const r = b.getBoundingClientRect();
      return { texte: b.textContent, classe: b.className, x: r.left, y: r.top, l: r.width };
    }));
    assert.deepEqual(boutons.map((b) => b.texte),
      ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'Clear']);
    const rangs = [...new Set(boutons.map((b) => b.y))];
    assert.equal(rangs.length, 4);
    assert.deepEqual(boutons.map((b) => rangs.indexOf(b.y)), [0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3]);
    assert.equal(boutons[10].classe, 'noir efface');
    assert.equal(boutons[10].l, 180);
    assert.equal(await tablette.visible('#veille'), false);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('a wrong code shows the server message and empties the digits; the right code pairs',
  async () => {
    const tablette = await ouvrirTablette(banc.navigateur, banc.serveur);
    try {
      const { page } = tablette;
      const code = await banc.serveur.codeAppairage();
      await tablette.taperCode(autreCode(code));
      await page.locator('#consigne.erreur').waitFor();
      assert.equal(await page.locator('#consigne').textContent(),
        'This code does not match the one on the computer.');
      assert.equal(await page.locator('#consigne').evaluate((p) => getComputedStyle(p).color),
        'rgb(255, 193, 74)');
      assert.deepEqual(await chiffresAffiches(tablette), ['', '', '', '', '', '']);

      const avant = (await banc.serveur.vueReglages()).appareils.length;
      const reponse = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/appairer');
      await tablette.taperCode(code);
      const donne = (await (await reponse).json()).jeton;
      await tablette.attendrePlateau();
      assert.equal(await tablette.visible('#appairage'), false);
      const jeton = await page.evaluate(() => localStorage.getItem('jeton'));
      assert.match(jeton, /^[A-Za-z0-9_-]{32}$/);
      assert.equal(jeton, donne);
      // localStorage works here, so the token stays out of cookies that other ports could read.
      assert.deepEqual((await tablette.contexte.cookies()).filter((c) => c.name === 'jeton'), []);
      assert.equal((await banc.serveur.vueReglages()).appareils.length, avant + 1);

      // The token survives a reload: the deck comes back without the keypad.
      await tablette.aller();
      await tablette.attendrePlateau();
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });

test('the sixth digit sends the code; more taps while it runs change nothing', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur);
  try {
    const { page } = tablette;
    let relacher;
    const retenue = new Promise((fin) => { relacher = fin; });
    const envois = [];
    // The request reaches the real server, only later: time to tap while it runs.
    await page.route('**/api/appairer', async (route) => {
      envois.push(route.request().postDataJSON());
      await retenue;
      await route.continue();
    });
    const code = autreCode(await banc.serveur.codeAppairage());
    await tablette.taperCode(code);
    await attendreQue(() => envois.length === 1, { quoi: 'the pairing request' });
    assert.deepEqual(envois, [{ code }]);
    await tablette.taperCode('9');
    await page.locator('#clavier .efface').click();
    assert.deepEqual(await chiffresAffiches(tablette), code.split(''));
    relacher();
    await page.locator('#consigne.erreur').waitFor();
    assert.deepEqual(await chiffresAffiches(tablette), ['', '', '', '', '', '']);
    assert.equal(envois.length, 1);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('a finger tap types one digit and Clear removes the last one', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur, { toucher: true });
  try {
    const { page } = tablette;
    await page.locator('#appairage').waitFor({ state: 'visible' });
    const bouton = (texte) => page.locator('#clavier button', { hasText: new RegExp(`^${texte}$`) });
    await bouton('4').tap();
    await bouton('0').tap();
    await bouton('7').tap();
    assert.deepEqual(await chiffresAffiches(tablette), ['4', '0', '7', '', '', '']);
    await bouton('Clear').tap();
    assert.deepEqual(await chiffresAffiches(tablette), ['4', '0', '', '', '', '']);
    await bouton('Clear').tap();
    await bouton('Clear').tap();
    await bouton('Clear').tap();
    assert.deepEqual(await chiffresAffiches(tablette), ['', '', '', '', '', '']);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

// Private browsing in old Safari lets localStorage be read but refuses every write; a browser
// with site data turned off refuses even to hand localStorage out.
const REFUS = {
  'refuses writes': () => {
    Storage.prototype.setItem = function () {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  },
  'is not available': () => {
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('Access is denied for this document.', 'SecurityError');
      },
    });
  },
};

for (const [quoi, refuser] of Object.entries(REFUS)) {
  test(`when localStorage ${quoi}, the right code keeps the token in a cookie for a year`,
    async () => {
      const tablette = await ouvrirTablette(banc.navigateur, banc.serveur, { aller: false });
      try {
        const { page, contexte } = tablette;
        await contexte.addInitScript(refuser);
        await tablette.aller();
        await page.locator('#appairage').waitFor({ state: 'visible' });
        const reponse = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/appairer');
        await tablette.taperCode(await banc.serveur.codeAppairage());
        const donne = (await (await reponse).json()).jeton;
        await tablette.attendrePlateau();

        const cookies = (await contexte.cookies()).filter((c) => c.name === 'jeton');
        assert.equal(cookies.length, 1);
        const [cookie] = cookies;
        assert.deepEqual([cookie.value, cookie.path, cookie.sameSite], [donne, '/', 'Strict']);
        // max-age 31536000: the expiry lies a year ahead, give or take a day.
        const jours = (cookie.expires - Date.now() / 1000) / 86400;
        assert.ok(jours > 364 && jours < 366, `cookie expires in ${jours} days`);

        // The next load finds the token in the cookie and sends it with its requests.
        const jetons = [];
        page.on('request', (r) => {
          if (new URL(r.url()).pathname === '/api/etat') {
            jetons.push(r.headers()['x-jeton']);
          }
        });
        await tablette.aller();
        await tablette.attendrePlateau();
        assert.ok(jetons.length > 0);
        assert.ok(jetons.every((j) => j === donne), 'every request carries the cookie\'s token');
        await tablette.verifierSansProbleme();
      } finally {
        await tablette.fermer();
      }
    });
}
