# PyMOL script written by hingefit-tools compare (run it with: pymol THIS_FILE.pml).
# Objects: hinge_P is P, hinge_Q is Q as read (hidden), Q_region_N is region N of Q
# carried onto P by the region's own motion, new = R (q + v).
# Each region has its domain's colour, lighter on P; screw_axis_N is the screw
# axis of domain N relative to the largest, in P's frame, pointing so that the
# domain turns right-handed about it from P to Q.
python
from pymol import cmd
cmd.load('@ROOT/examples/4ake_A_ca.pdb', 'hinge_P')
cmd.load('@ROOT/examples/1ake_A_ca.pdb', 'hinge_Q')
P_CHAIN_NAME = 'A'
Q_CHAIN_NAME = 'A'
P_STATE = 1
Q_STATE = 1

def pick(selection, obj, chain_name, resi=None):
    found = []
    cmd.iterate(obj, 'found.append(index) if chain == hinge_chain and '
                '(hinge_resi is None or resi in hinge_resi) else None',
                space={'found': found, 'hinge_chain': chain_name,
                       'hinge_resi': None if resi is None else set(resi)})
    cmd.select_list(selection, obj, found, mode='index')
    return selection

P_CHAIN = pick('hinge_P_chain', 'hinge_P', P_CHAIN_NAME)
Q_CHAIN = pick('hinge_Q_chain', 'hinge_Q', Q_CHAIN_NAME)

def show_region(number, colour, p_resi, q_resi, rotation, shift):
    name = 'Q_region_%d' % number
    cmd.set_color('hinge_region_%d' % number, colour)
    cmd.set_color('hinge_region_%d_light' % number, [0.5 + 0.5 * c for c in colour])
    cmd.create(name, pick('hinge_part', 'hinge_Q', Q_CHAIN_NAME, q_resi), Q_STATE, 1)
    # new = R (q + v): the motion that carries the region of Q onto P.
    def move(x, y, z):
        q = (x + shift[0], y + shift[1], z + shift[2])
        return tuple(r[0] * q[0] + r[1] * q[1] + r[2] * q[2] for r in rotation)
    cmd.alter_state(1, name, '(x, y, z) = move(x, y, z)', space={'move': move})
    cmd.color('hinge_region_%d' % number, name)
    cmd.color('hinge_region_%d_light' % number, pick('hinge_part', 'hinge_P', P_CHAIN_NAME, p_resi))
    cmd.delete('hinge_part')

cmd.hide('everything')
cmd.disable('hinge_Q')
cmd.color('grey70', 'hinge_P')
cmd.frame(P_STATE)

# region 1: A:1-29, 29 pairs, RMSD 1.019807, domain 1
show_region(1, [0.529, 0.620, 0.741],
    ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12',
    '13', '14', '15', '16', '17', '18', '19', '20', '21', '22', '23', '24',
    '25', '26', '27', '28', '29'],
    ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10', '11', '12',
    '13', '14', '15', '16', '17', '18', '19', '20', '21', '22', '23', '24',
    '25', '26', '27', '28', '29'],
    [[-0.0218416601, -0.989475071, 0.143046379], [0.101695478, -0.144537121, -0.984259546], [0.994575858, -0.00695050508, 0.103781939]],
    [-38.0246124, -40.1220398, -18.0287685])

# region 2: A:30-67, 38 pairs, RMSD 1.596400, domain 2
show_region(2, [0.839, 0.153, 0.157],
    ['30', '31', '32', '33', '34', '35', '36', '37', '38', '39', '40', '41',
    '42', '43', '44', '45', '46', '47', '48', '49', '50', '51', '52', '53',
    '54', '55', '56', '57', '58', '59', '60', '61', '62', '63', '64', '65',
    '66', '67'],
    ['30', '31', '32', '33', '34', '35', '36', '37', '38', '39', '40', '41',
    '42', '43', '44', '45', '46', '47', '48', '49', '50', '51', '52', '53',
    '54', '55', '56', '57', '58', '59', '60', '61', '62', '63', '64', '65',
    '66', '67'],
    [[-0.0441369712, -0.933413327, 0.356078506], [-0.612062335, -0.256435335, -0.748077869], [0.789577127, -0.250960082, -0.559988618]],
    [-28.0650349, -40.1563988, -17.6106415])

# region 3: A:68-114, 47 pairs, RMSD 1.220862, domain 1
show_region(3, [0.529, 0.620, 0.741],
    ['68', '69', '70', '71', '72', '73', '74', '75', '76', '77', '78', '79',
    '80', '81', '82', '83', '84', '85', '86', '87', '88', '89', '90', '91',
    '92', '93', '94', '95', '96', '97', '98', '99', '100', '101', '102', '103',
    '104', '105', '106', '107', '108', '109', '110', '111', '112', '113', '114'],
    ['68', '69', '70', '71', '72', '73', '74', '75', '76', '77', '78', '79',
    '80', '81', '82', '83', '84', '85', '86', '87', '88', '89', '90', '91',
    '92', '93', '94', '95', '96', '97', '98', '99', '100', '101', '102', '103',
    '104', '105', '106', '107', '108', '109', '110', '111', '112', '113', '114'],
    [[0.0154785216, -0.999079347, 0.040012911], [-0.0139869153, -0.0402302742, -0.99909234], [0.999782264, 0.0149050467, -0.0145967007]],
    [-36.5312881, -41.9371948, -15.0598869])

# region 4: A:115-160, 46 pairs, RMSD 0.746340, domain 3
show_region(4, [0.173, 0.627, 0.173],
    ['115', '116', '117', '118', '119', '120', '121', '122', '123', '124', '125', '126',
    '127', '128', '129', '130', '131', '132', '133', '134', '135', '136', '137', '138',
    '139', '140', '141', '142', '143', '144', '145', '146', '147', '148', '149', '150',
    '151', '152', '153', '154', '155', '156', '157', '158', '159', '160'],
    ['115', '116', '117', '118', '119', '120', '121', '122', '123', '124', '125', '126',
    '127', '128', '129', '130', '131', '132', '133', '134', '135', '136', '137', '138',
    '139', '140', '141', '142', '143', '144', '145', '146', '147', '148', '149', '150',
    '151', '152', '153', '154', '155', '156', '157', '158', '159', '160'],
    [[-0.122536227, -0.697548032, -0.705982864], [0.352155209, 0.63449806, -0.688039958], [0.927885592, -0.3329252, 0.167896301]],
    [-37.7933235, -33.3349915, -20.9848061])

# region 5: A:161-214, 54 pairs, RMSD 1.216849, domain 1
show_region(5, [0.529, 0.620, 0.741],
    ['161', '162', '163', '164', '165', '166', '167', '168', '169', '170', '171', '172',
    '173', '174', '175', '176', '177', '178', '179', '180', '181', '182', '183', '184',
    '185', '186', '187', '188', '189', '190', '191', '192', '193', '194', '195', '196',
    '197', '198', '199', '200', '201', '202', '203', '204', '205', '206', '207', '208',
    '209', '210', '211', '212', '213', '214'],
    ['161', '162', '163', '164', '165', '166', '167', '168', '169', '170', '171', '172',
    '173', '174', '175', '176', '177', '178', '179', '180', '181', '182', '183', '184',
    '185', '186', '187', '188', '189', '190', '191', '192', '193', '194', '195', '196',
    '197', '198', '199', '200', '201', '202', '203', '204', '205', '206', '207', '208',
    '209', '210', '211', '212', '213', '214'],
    [[0.0439546704, -0.99893415, 0.014087975], [0.135299981, -0.00801929832, -0.99077183], [0.989829063, 0.0454553999, 0.134803131]],
    [-39.1231422, -43.7084465, -17.5981884])

from pymol.cgo import CYLINDER, CONE

def show_axis(number, colour, start, end):
    # A shaft and a head a fifth of the length, at the end the axis points to.
    tip = [s + 0.8 * (e - s) for s, e in zip(start, end)]
    cmd.load_cgo([CYLINDER] + start + tip + [0.5] + colour + colour +
                 [CONE] + tip + end + [1.2, 0.0] + colour + colour + [1.0, 0.0],
                 'screw_axis_%d' % number)

# domain 2: rotation 45.13 degrees, translation 1.49 A along the axis
show_axis(2, [0.839, 0.153, 0.157],
    [9.154, -15.250, 1.599], [-13.782, -10.267, -7.720])

# domain 3: rotation 50.60 degrees, translation 0.70 A along the axis
show_axis(3, [0.173, 0.627, 0.173],
    [-0.489, -5.865, -36.132], [6.861, 3.830, -11.276])

# bending residues of hinge 1
cmd.color('yellow', pick('bending_1', 'hinge_P', P_CHAIN_NAME, ['28', '29', '30', '31']))

# bending residues of hinge 2
cmd.color('yellow', pick('bending_2', 'hinge_P', P_CHAIN_NAME, ['65', '66', '67', '68', '69']))

# bending residues of hinge 3
cmd.color('yellow', pick('bending_3', 'hinge_P', P_CHAIN_NAME, ['114', '115', '116', '117']))

# bending residues of hinge 4
cmd.color('yellow', pick('bending_4', 'hinge_P', P_CHAIN_NAME, ['159', '160', '161', '162']))

cmd.show('cartoon', P_CHAIN + ' or Q_region_*')
cmd.orient(P_CHAIN)
python end
